#include "desktop/settings/settings_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::settings {
namespace {

using test_support::SettingsFixture;

void expect_error(const commands::CmdStatus& r, ErrorKind kind, std::string_view context, std::string_view message) {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().context, context);
  EXPECT_EQ(r.error().message, message);
  EXPECT_FALSE(r.error().retryable);
}

TEST(SettingsCommands, SwitchesSaveThenPassTheValueOn) {
  struct Case {
    const char* name;
    std::function<commands::CmdStatus(SettingsRuntime&, bool)> run;
    std::function<bool(const AppConfig&)> field;
    std::function<std::optional<SyncLoopRequest>(bool)> request;
    const char* log;  // the line logged for `true`, or nullptr
  };
  const Case kCases[] = {
      {"paused", set_paused, [](const AppConfig& c) { return c.paused; },
       [](bool v) { return SyncLoopRequest(PausedRequest{v}); }, nullptr},
      {"text_only", set_text_only, [](const AppConfig& c) { return c.text_only; },
       [](bool v) { return SyncLoopRequest(TextOnlyRequest{v}); }, nullptr},
      {"merge", set_merge_progressive_selections, [](const AppConfig& c) { return c.merge_progressive_selections; },
       [](bool v) { return SyncLoopRequest(MergeProgressiveRequest{v}); }, nullptr},
      {"delete_everywhere", set_delete_everywhere, [](const AppConfig& c) { return c.delete_everywhere; },
       [](bool) { return std::optional<SyncLoopRequest>(); }, nullptr},
      {"auto_update", set_auto_update, [](const AppConfig& c) { return c.auto_update; },
       [](bool) { return std::optional<SyncLoopRequest>(); }, "auto_update = true"},
      {"notifications", set_notifications, [](const AppConfig& c) { return c.notifications; },
       [](bool) { return std::optional<SyncLoopRequest>(); }, "notifications = true"},
  };
  for (const Case& c : kCases) {
    for (bool v : {true, false}) {
      SettingsFixture f;
      ASSERT_TRUE(c.run(f.rt, !v).ok()) << c.name;
      f.engine->requests.clear();
      ASSERT_TRUE(c.run(f.rt, v).ok()) << c.name;
      EXPECT_EQ(c.field(f.on_disk()), v) << c.name;
      EXPECT_EQ(c.field(f.store->copy()), v) << c.name;
      auto want = c.request(v);
      ASSERT_EQ(f.engine->requests.size(), want ? 1u : 0u) << c.name;
      if (want) {
        EXPECT_EQ(f.engine->requests[0].index(), want->index()) << c.name;
      }
      if (c.log && v) {
        EXPECT_TRUE(f.log->contains(c.log)) << c.name;
      }
      // The same value again changes nothing the engine holds: nothing more is sent.
      ASSERT_TRUE(c.run(f.rt, v).ok()) << c.name;
      EXPECT_EQ(f.engine->requests.size(), want ? 1u : 0u) << c.name;
    }
  }
  SettingsFixture f;
  ASSERT_TRUE(set_paused(f.rt, true).ok());
  EXPECT_EQ(std::get<PausedRequest>(f.engine->requests[0]).paused, true);
  EXPECT_EQ(f.tray->checks, std::vector<bool>{true});
  ASSERT_TRUE(set_notifications(f.rt, false).ok());
  EXPECT_FALSE(f.live.notifications.load());
}

TEST(SettingsCommands, WithoutAnEngineTheValueIsStillSaved) {
  SettingsFixture f;
  f.engine_slot.lock()->reset();
  f.tray_slot.lock()->reset();
  ASSERT_TRUE(set_paused(f.rt, true).ok());
  EXPECT_TRUE(f.on_disk().paused);
  EXPECT_TRUE(f.engine->requests.empty());
}

TEST(SettingsCommands, FailedSaveKeepsTheValueInMemoryAndPassesNothingOn) {
  SettingsFixture f;
  f.break_saves();
  auto r = set_paused(f.rt, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().context, "set_paused");
  EXPECT_FALSE(r.error().detail.empty());
  EXPECT_TRUE(f.store->copy().paused);
  EXPECT_TRUE(f.engine->requests.empty());
  EXPECT_TRUE(f.tray->checks.empty());
  EXPECT_FALSE(f.log->contains("error: set_paused: "));  // the body builds the record; the call logs it
  EXPECT_EQ(f.call("set_paused", R"({"paused":true})").kind, commands::CommandReply::Kind::kError);
  EXPECT_TRUE(f.log->contains("error: set_paused: "));
  ASSERT_EQ(f.problems.size(), 1u);
  EXPECT_EQ(f.problems[0].rfind("set_paused|", 0), 0u);

  auto s = set_skip_sensitive(f.rt, false);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().context, "command");
  EXPECT_EQ(s.error().kind, ErrorKind::kInternal);
  EXPECT_EQ(s.error().message, s.error().detail);
  EXPECT_EQ(f.live.sensitive_mode.load(), SensitiveMode::kOff);  // the running copy is left alone
}

TEST(SettingsCommands, UpdateFrequencyWords) {
  for (const char* ok : {"5min", "hourly", "daily", "weekly", "monthly", "manual"}) {
    SettingsFixture f;
    ASSERT_TRUE(set_update_frequency(f.rt, ok).ok()) << ok;
    EXPECT_EQ(f.on_disk().update_frequency, ok);
    EXPECT_TRUE(f.log->contains(std::string("update_frequency = ") + ok));
  }
  for (const char* bad : {"startup", "Hourly", " hourly", ""}) {
    SettingsFixture f;
    expect_error(set_update_frequency(f.rt, bad), ErrorKind::kValidation, "set_update_frequency",
                 std::string("Unknown update frequency: ") + bad);
    EXPECT_EQ(f.store->copy().update_frequency, "hourly");
  }
}

TEST(SettingsCommands, MediaBounds) {
  struct Case {
    std::uint64_t mb, days;
    const char* error;  // nullptr: accepted
    std::uint64_t stored;
  };
  const Case kCases[] = {
      {199, 0, "Media budget must be 200-1000000 MB.", 0},
      {1000001, 1, "Media budget must be 200-1000000 MB.", 0},
      {200, 0, "Media age cap must be 1-3650 days.", 0},
      {200, 3651, "Media age cap must be 1-3650 days.", 0},
      {200, 1, nullptr, 210763776},
      {201, 1, nullptr, 210763776},
      {202, 1, nullptr, 202ull * 1048576},
      {1000, 3650, nullptr, 1048576000},
  };
  for (const Case& c : kCases) {
    SettingsFixture f;
    auto r = set_media_bounds(f.rt, c.mb, c.days);
    if (c.error) {
      expect_error(r, ErrorKind::kValidation, "set_media_retention", c.error);
      EXPECT_EQ(f.store->copy().media_budget_bytes, 2147483648u);
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.mb;
    EXPECT_EQ(f.on_disk().media_budget_bytes, c.stored);
    EXPECT_EQ(f.on_disk().media_max_age_days, c.days);
    ASSERT_EQ(f.engine->requests.size(), 1u);
    const auto& req = std::get<MediaBoundsRequest>(f.engine->requests[0]);
    EXPECT_EQ(req.budget_bytes, c.stored);
    EXPECT_EQ(req.max_age_ms, c.days * 86400000ull);
  }
}

TEST(SettingsCommands, DeviceNameIsTrimmedAndAnsweredAsShown) {
  SettingsFixture f;
  auto r = set_device_name(f.rt, "  Laptop \t");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "Laptop");
  EXPECT_EQ(f.on_disk().device_name, "Laptop");
  EXPECT_TRUE(f.log->contains("device name updated"));

  auto blank = set_device_name(f.rt, "   ");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(f.on_disk().device_name, "");
  EXPECT_EQ(blank.value(), device_display_name(AppConfig{}));
}

TEST(SettingsCommands, DownloadFolder) {
  SettingsFixture f;
  ASSERT_TRUE(set_download_dir(f.rt, std::string("/home/u/Incoming")).ok());
  EXPECT_EQ(f.on_disk().save_dir, std::filesystem::path("/home/u/Incoming"));
  EXPECT_EQ(*f.live.save_dir.lock(), std::filesystem::path("/home/u/Incoming"));

  for (const char* relative : {"Incoming", "./x", ""}) {
    expect_error(set_download_dir(f.rt, std::string(relative)), ErrorKind::kValidation, "set_download_dir",
                 "Choose a complete folder path (starting from the drive or root) for received files.");
  }
  EXPECT_EQ(f.store->copy().save_dir, std::filesystem::path("/home/u/Incoming"));

  ASSERT_TRUE(set_download_dir(f.rt, std::nullopt).ok());
  EXPECT_FALSE(f.on_disk().save_dir);
  EXPECT_FALSE(*f.live.save_dir.lock());
}

TEST(SettingsCommands, SkipSensitiveChoosesOffOrSync) {
  SettingsFixture f;
  ASSERT_TRUE(set_skip_sensitive(f.rt, false).ok());
  EXPECT_EQ(f.on_disk().sensitive_mode, SensitiveMode::kSync);
  EXPECT_FALSE(f.on_disk().skip_sensitive);
  EXPECT_EQ(f.live.sensitive_mode.load(), SensitiveMode::kSync);
  EXPECT_TRUE(f.log->contains("skip_sensitive = false"));
  ASSERT_TRUE(set_skip_sensitive(f.rt, true).ok());
  EXPECT_EQ(f.on_disk().sensitive_mode, SensitiveMode::kOff);
  EXPECT_TRUE(f.on_disk().skip_sensitive);
}

TEST(SettingsCommands, IgnorePatterns) {
  SettingsFixture f;
  ASSERT_TRUE(set_ignore_patterns(f.rt, {"", "  "}).ok());
  EXPECT_TRUE(f.on_disk().ignore_patterns.empty());
  EXPECT_TRUE(f.log->contains("ignore patterns updated (0 active)"));

  ASSERT_TRUE(set_ignore_patterns(f.rt, {" ", " a+ ", "^pw:"}).ok());
  EXPECT_EQ(f.on_disk().ignore_patterns, (std::vector<std::string>{"a+", "^pw:"}));
  EXPECT_EQ(f.live.ignore_patterns.lock()->size(), 2u);
  EXPECT_TRUE(f.log->contains("ignore patterns updated (2 active)"));

  auto bad = set_ignore_patterns(f.rt, {" a+ ", "("});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().context, "command");
  EXPECT_EQ(bad.error().kind, ErrorKind::kInternal);
  EXPECT_EQ(bad.error().message.rfind("Invalid pattern \"(\": ", 0), 0u) << bad.error().message;
  EXPECT_EQ(f.on_disk().ignore_patterns, (std::vector<std::string>{"a+", "^pw:"}));
  EXPECT_EQ(f.live.ignore_patterns.lock()->size(), 2u);

  // A running list whose lock is poisoned is left as it was; the change is saved all the same.
  try {
    auto l = f.live.ignore_patterns.lock();
    throw std::runtime_error("holder died");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(set_ignore_patterns(f.rt, {"x"}).ok());
  EXPECT_EQ(f.on_disk().ignore_patterns, std::vector<std::string>{"x"});
  EXPECT_EQ(f.live.ignore_patterns.lock()->size(), 2u);
  EXPECT_TRUE(f.log->contains("ignore patterns updated (0 active)"));
}

TEST(SettingsCommands, Hotkey) {
  SettingsFixture f;
  ASSERT_TRUE(f.hotkey.register_accelerator("CmdOrCtrl+Shift+V", f.rt.on_hotkey).ok());

  // Refused by the system: the previous shortcut is registered again and nothing changes.
  f.hotkey.taken.insert("Ctrl+Alt+P");
  auto r = set_hotkey(f.rt, true, "Ctrl+Alt+P");
  expect_error(r, ErrorKind::kValidation, "set_hotkey",
               "Could not set 'Ctrl+Alt+P'. It may already be in use by another app, or is not a valid combination. "
               "Your previous shortcut is unchanged. (details: the shortcut is already registered by another "
               "program)");
  EXPECT_TRUE(f.hotkey.press("CmdOrCtrl+Shift+V"));
  EXPECT_EQ(f.picker_opened, 1);
  EXPECT_EQ(f.store->copy().hotkey, "CmdOrCtrl+Shift+V");

  ASSERT_TRUE(set_hotkey(f.rt, true, "Ctrl+Alt+K").ok());
  EXPECT_FALSE(f.hotkey.registered.count("CmdOrCtrl+Shift+V"));
  EXPECT_TRUE(f.hotkey.press("Ctrl+Alt+K"));
  EXPECT_EQ(f.on_disk().hotkey, "Ctrl+Alt+K");
  EXPECT_TRUE(f.log->contains("hotkey = Ctrl+Alt+K (enabled=true)"));

  // Disabled: any text is stored and nothing stays registered.
  ASSERT_TRUE(set_hotkey(f.rt, false, "not a shortcut").ok());
  EXPECT_TRUE(f.hotkey.registered.empty());
  EXPECT_EQ(f.on_disk().hotkey, "not a shortcut");
  EXPECT_FALSE(f.on_disk().hotkey_enabled);

  // Refused while the stored shortcut was disabled: nothing is registered again.
  expect_error(set_hotkey(f.rt, true, "V"), ErrorKind::kValidation, "set_hotkey",
               "Could not set 'V'. It may already be in use by another app, or is not a valid combination. "
               "Your previous shortcut is unchanged. (details: the shortcut needs a modifier key)");
  EXPECT_TRUE(f.hotkey.registered.empty());
}

// Shortcut changes from several threads: the one registered at the end is the one stored, as
// reading, re-registering and storing happen as one step.
TEST(SettingsCommands, ConcurrentHotkeyChangesLeaveTheStoredShortcutRegistered) {
  SettingsFixture f;
  ASSERT_TRUE(f.hotkey.register_accelerator("CmdOrCtrl+Shift+V", f.rt.on_hotkey).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string accel = "Ctrl+Alt+" + std::string(1, static_cast<char>('A' + t * 3 + i % 3));
        EXPECT_TRUE(set_hotkey(f.rt, true, accel).ok()) << accel;
      }
    });
  }
  for (auto& th : threads) th.join();
  const AppConfig stored = f.store->copy();
  ASSERT_EQ(f.hotkey.registered.size(), 1u);
  EXPECT_EQ(f.hotkey.registered.begin()->first, stored.hotkey);
  EXPECT_EQ(f.on_disk().hotkey, stored.hotkey);
}

}  // namespace
}  // namespace kst::desktop::settings
