/*
 * Drives the mode-apply loop and checks which queued announcements become a switch, a log line or
 * a notification. run() wires recording services into a ModeApplyEnv and calls mode_apply_thread,
 * which works through what the tests sent. The loop and its sleeper share one manual clock, so
 * waits take no real time and show up as offsets in the recorded switches. Settings carry the
 * timestamp of the method in force from one switch to the next.
 */
#include "desktop/app/mode_apply.hpp"

#include <gtest/gtest.h>

#include "core/base/log.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

using std::chrono::seconds;

// Sleeping moves the manual clock instead of blocking. The cast drops fractions, so a wait under
// one millisecond would not move it at all.
struct ClockSleeper final : TaskSleeper {
  ManualClock& clock;
  explicit ClockSleeper(ManualClock& c) : clock(c) {}
  void sleep_for(std::chrono::nanoseconds d) override {
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(d));
  }
};

RemoteModeSwitch announce(std::string name, std::string mode, std::uint64_t ts, bool member = true) {
  RemoteModeSwitch s;
  // Built before `name` is moved from below; in the other order the id would read a moved-from
  // string.
  s.source_id = "dev-" + name;
  s.source_name = std::move(name);
  s.mode = std::move(mode);
  s.ts = ts;
  s.from_member = member;
  return s;
}

// The thread runs on the test's own thread: records are queued first (or from inside a switch),
// and dropping the last sender ends it.
struct ModeApplyFixture : ::testing::Test {
  test::TempDir tmp;
  // Uses `tmp`, so it must be declared after it; `sleeper` after `clock` and `sender` after `pair`
  // follow the same rule.
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({tmp / "home", tmp / "config", tmp / "data", {}, tmp / "state"});
  std::shared_ptr<settings::SettingsStore> settings;
  ManualClock clock{1'765'000'000'000};
  ClockSleeper sleeper{clock};
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous;
  ModeApplyPair pair = mode_apply_channel_new();
  // Optional so that a test can destroy it, and so close the channel, while the fixture lives on.
  std::optional<ModeApplySender> sender = pair.sender;
  std::vector<std::string> switches;  // "mode ts label at +Ns"
  std::vector<std::string> notes;
  std::optional<SecretArray<32>> vault_key;
  // Runs inside the switch service, on the loop's own thread, so a test can queue records or drop
  // the sender mid-run.
  std::function<void(const std::string&)> after_switch;

  void SetUp() override {
    std::filesystem::create_directories(tmp / "config");
    settings::AppConfig c;
    // The method in force dates from 1'000, so an announcement has to carry a higher timestamp to
    // be applied.
    c.sync_mode_ts = 1'000;
    settings = std::make_shared<settings::SettingsStore>(*folders, c);
    pair.sender = ModeApplySender{};  // the fixture's `sender` is the only one left
    previous = set_log_sink(log);
  }
  void TearDown() override { set_log_sink(previous); }

  void run() {
    ModeApplyEnv env;
    env.receiver = pair.receiver;
    env.settings = settings;
    env.clock = &clock;
    env.sleeper = &sleeper;
    const auto start = clock.monotonic();
    env.services.switch_sync_location = [this, start](std::string_view mode, std::optional<storage::WebdavSecrets> w,
                                                      std::optional<std::filesystem::path>, std::uint64_t ts,
                                                      std::string_view label) -> Status {
      // Whole seconds since run() began: 5 s spent in a switch and 15 s of waiting read "at +20s".
      std::string line = std::string(mode) + " " + std::to_string(ts) + " " + std::string(label) + " at +" +
                         std::to_string(std::chrono::duration_cast<seconds>(clock.monotonic() - start).count()) + "s";
      if (w) line += " " + w->url;
      // Recorded first, then the settings take `ts`, then the hook runs, so records the hook
      // queues are already measured against the new method.
      switches.push_back(line);
      (void)settings->change([ts](settings::AppConfig& c) { c.sync_mode_ts = ts; });
      if (after_switch) after_switch(std::string(label));
      return ok_status();
    };
    // An unset key is a successful but empty result, not an error; that is the "no vault key"
    // case.
    env.services.load_vault_key = [this]() -> Result<std::optional<SecretArray<32>>> { return vault_key; };
    env.services.webdav_secrets_open = [](const SecretArray<32>&,
                                          std::string_view sealed) -> Result<storage::WebdavSecrets> {
      // The text alone decides whether the blob opens; the key argument is ignored.
      if (sealed != "sealed-ok") return Error("does not open");
      return storage::WebdavSecrets("https://dav.example/clips", "u", "p");
    };
    env.services.notify = [this](std::string_view t, std::string_view b) {
      notes.push_back(std::string(t) + " | " + std::string(b));
    };
    mode_apply_thread(env);
  }
  // Queues everything before the loop starts, so it meets the records as one burst. The sender is
  // gone afterwards: another use needs a new channel.
  void send_all_and_run(std::vector<RemoteModeSwitch> records) {
    for (auto& r : records) sender->send(std::move(r));
    sender.reset();
    run();
  }
};

// b and d tie at 4'000 and d was queued later, so d wins; c arrives after b but is older and does
// not displace it.
TEST_F(ModeApplyFixture, ABurstCollapsesToTheNewestAndALaterArrivalWinsATie) {
  send_all_and_run({announce("a", "lan_only", 2'000), announce("b", "lan_only", 4'000),
                    announce("c", "lan_only", 3'000), announce("d", "lan_only", 4'000)});
  EXPECT_EQ(switches, (std::vector<std::string>{"lan_only 4000 d at +0s"}));
}

TEST_F(ModeApplyFixture, SwitchesAreTwentySecondsApartAndOldOnesAreDroppedSilently) {
  sender->send(announce("first", "lan_only", 2'000));
  after_switch = [this](const std::string& label) {
    if (label == "first") {
      clock.advance(seconds(5));
      sender->send(announce("stale", "lan_only", 2'000));  // not newer than the method now in force
      sender->send(announce("second", "lan_only", 3'000));
    } else {
      // run() was entered with the sender alive, so the last expected switch has to drop it or the
      // loop would keep waiting.
      sender.reset();
    }
  };
  run();
  EXPECT_EQ(switches, (std::vector<std::string>{"lan_only 2000 first at +0s", "lan_only 3000 second at +20s"}));
  EXPECT_TRUE(log->lines().empty());
}

// 1'000 equals the timestamp in force, which is the boundary case. The second record is clearly
// newer, so only its mode can be the reason it is dropped.
TEST_F(ModeApplyFixture, AnAnnouncementNotNewerThanTheMethodInForceIsDroppedWithoutALine) {
  send_all_and_run({announce("a", "lan_only", 1'000), announce("a", "bogus", 9'000)});
  EXPECT_TRUE(switches.empty());
  EXPECT_TRUE(log->lines().empty());  // an unknown mode is dropped silently too
}

// The non-member holds the highest timestamp, so the friend's switch survives only if membership
// is checked before the newest record is picked.
TEST_F(ModeApplyFixture, OnlyAuthenticatedMembersCanSwitch) {
  send_all_and_run({announce("friend", "lan_only", 3'000), announce("intruder", "lan_only", 9'000, false)});
  EXPECT_EQ(switches, (std::vector<std::string>{"lan_only 3000 friend at +0s"}));
  EXPECT_TRUE(log->contains("lan: mode event from intruder dropped; the peer is not an authenticated member"));
}

// The line break in the name must reach the log escaped, keeping the message on one line.
TEST_F(ModeApplyFixture, FolderWithoutASyncFolderIsDeferredWithANotification) {
  send_all_and_run({announce("la\nptop", "folder", 5'000)});
  EXPECT_TRUE(switches.empty());
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"lan: mode event from la\\nptop wants cloud-folder sync but this "
                                                    "device has no folder configured yet; deferred"}));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Kestralon | Your other device switched to cloud-folder sync - pick your folder in Settings"}));
}

TEST_F(ModeApplyFixture, FolderWithASyncFolderSwitches) {
  ASSERT_TRUE(settings->change([this](settings::AppConfig& c) { c.sync_root = tmp / "sync"; }));
  send_all_and_run({announce("a", "folder", 5'000)});
  EXPECT_EQ(switches, (std::vector<std::string>{"folder 5000 a at +0s"}));
}

// The first three rows each spoil one need and keep the others good, so the logged line must name
// that need.
TEST_F(ModeApplyFixture, WebdavNeedsABlobAKeyAndABlobThatOpens) {
  struct Case {
    std::optional<std::string> blob;
    bool key;
    std::string line;  // empty: the switch is made
  };
  const Case cases[] = {
      {std::nullopt, true, "lan: webdav mode event from n had no blob; dropped"},
      {"sealed-ok", false, "lan: webdav mode event from n dropped; no vault key available"},
      {"garbage", true, "lan: webdav mode event from n had an unreadable credentials blob; dropped"},
      {"sealed-ok", true, ""},
  };
  // Settings outlive each case, so timestamps climb from 2'001 to 2'004 to stay newer than the
  // method in force.
  std::uint64_t ts = 2'000;
  for (const auto& c : cases) {
    // The previous case closed its channel, so each case gets a new one, again with a single
    // sender left.
    pair = mode_apply_channel_new();
    sender = pair.sender;
    pair.sender = ModeApplySender{};
    switches.clear();
    vault_key.reset();
    if (c.key) vault_key.emplace();
    auto rec = announce("n", "webdav", ++ts);
    rec.webdav = c.blob;
    // The log is not cleared between cases; the count shows that this one added exactly one line.
    auto before = log->lines().size();
    send_all_and_run({rec});
    if (c.line.empty()) {
      EXPECT_EQ(switches,
                (std::vector<std::string>{"webdav " + std::to_string(ts) + " n at +0s https://dav.example/clips"}));
    } else {
      EXPECT_TRUE(switches.empty());
      ASSERT_EQ(log->lines().size(), before + 1);
      EXPECT_EQ(log->lines().back(), c.line);
    }
  }
}

}  // namespace
}  // namespace kst::desktop::app
