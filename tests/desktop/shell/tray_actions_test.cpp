/*
 * Drives the tray through the shell facilities with an in-memory tray, notifier and set of
 * actions: a click on a menu item ends in a recorded action, and a refresh brings changed state
 * back into the menu or the tooltip. Posted jobs and spawned work run inline, so a click's work is
 * done by the time the test reads the results. The main fixture builds the menu, refreshes it and
 * then builds the icon before a test body starts. The last test uses another fixture and reads
 * clips through the program's own actions over a history runtime.
 */
#include "desktop/shell/tray_actions.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/base/log.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/shell/setup_facilities.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "platform/memory/notifier_memory.hpp"
#include "platform/memory/tray_memory.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shell {
namespace {

// Runs a job on the spot instead of queueing it, so no test needs an event loop or a wait. Calls
// to show the main window are counted, and the other window calls do nothing.
struct ActionsHandle final : AppHandle {
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  // Owned here because global_hotkey() hands out a reference, which stays valid only as long as
  // this handle does.
  std::unique_ptr<platform::GlobalHotkey> no_hotkey = platform::make_unavailable_global_hotkey();
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey; }
  int shown = 0;
  bool post(std::function<void()> job) override {
    job();
    return true;
  }
  void exit(int) override {}
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override { ++shown; }
  void record_main_window_state() override {}
};

// Records each pause, load, activation and send as one line of text, in call order. A line is
// written before the matching failure is looked at, so a call that fails still appears in calls.
struct MemoryTrayActions final : TrayActions {
  std::vector<TrayClip> recent;
  std::vector<std::string> calls;
  std::optional<std::string> load_fails, activate_fails, pause_fails;
  std::function<void(bool)> on_pause;

  // A set pause_fails returns before on_pause runs, so a failed pause leaves the settings as they
  // were.
  Status set_paused(bool paused) override {
    calls.push_back(std::string("paused ") + (paused ? "true" : "false"));
    if (pause_fails) return Error(*pause_fails);
    if (on_pause) on_pause(paused);
    return ok_status();
  }
  // Keeps the order of recent and counts only clips of a shown type towards most; a hidden clip
  // takes up no place.
  std::vector<TrayClip> recent_clips(std::size_t most) override {
    std::vector<TrayClip> out;
    for (const auto& c : recent)
      if (out.size() < most && tray_clip_shown(c.mime)) out.push_back(c);
    return out;
  }
  // Looks by id alone, without the type filter of recent_clips, and gives nullopt once the clip
  // has left the list.
  std::optional<TrayClip> recent_clip(std::uint64_t id) override {
    for (const auto& c : recent)
      if (c.id == id) return c;
    return std::nullopt;
  }
  // Stays 0 on purpose of the tests' set-up: they signal a change by ringing recent_bell instead.
  std::uint64_t recent_changes() override { return 0; }
  // Stands in for the history's change count.
  std::shared_ptr<ChangeBell> recent_bell = std::make_shared<ChangeBell>();
  void pass_recent_changes_to(std::weak_ptr<ChangeBell> bell) override { recent_bell->pass_on_to(std::move(bell)); }
  // The two bytes returned here are the 2 that a later "activate ... 2" line reports.
  Result<Bytes> load_clip(std::string_view name) override {
    calls.push_back("load " + std::string(name));
    if (load_fails) return Error(*load_fails);
    return Bytes{'h', 'i'};
  }
  Status activate_clipboard(std::string_view mime, Bytes payload) override {
    calls.push_back("activate " + std::string(mime) + " " + std::to_string(payload.size()));
    if (activate_fails) return Error(*activate_fails);
    return ok_status();
  }
  void send_files(std::string email) override { calls.push_back("send " + email); }
};

// Members are destroyed in reverse order, so shell goes before the handle, tray and notifier it
// was given pointers to. Keep shell declared below those three.
struct TrayActionsFixture : ::testing::Test {
  test::TempDir tmp;
  // Both the store and its folders live under tmp, so tmp has to be declared first: this
  // initialiser already uses it.
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.home = tmp / "home", .config = tmp / "config", .data = tmp / "data"});
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<LogSink> previous_log;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<ShellState> state = std::make_shared<ShellState>();
  std::shared_ptr<MemoryTrayActions> actions = std::make_shared<MemoryTrayActions>();
  platform::MemoryTray tray;
  platform::MemoryNotifier notifier;
  ActionsHandle handle;
  std::unique_ptr<ShellFacilities> shell;
  // What the tooltip is made of, and its bell.
  commands::StatusSnapshot status;
  std::shared_ptr<ChangeBell> status_bell = std::make_shared<ChangeBell>();

  void SetUp() override {
    auto store = settings::SettingsStore::open(*folders);
    ASSERT_TRUE(store.ok()) << store.error().to_string();
    settings = std::move(store).value();
    // The log sink is shared by the whole process. The one in place before is kept so that
    // TearDown can put it back for the tests that follow.
    previous_log = set_log_sink(log);
    // Joins the two halves of a pause: the recorded action writes the setting, which the menu
    // refresh later reads. ASSERT_TRUE returns from the function it stands in, so this lambda has
    // to return void.
    actions->on_pause = [this](bool paused) {
      ASSERT_TRUE(settings->change([paused](settings::AppConfig& c) { c.paused = paused; }).ok());
    };
    // The fields are id, type, preview and name. The preview becomes the menu label and the name
    // is what load_clip receives, so slot 1 reads "shot" but loads "clip-b".
    actions->recent = {{7, "text/plain", "hello", "clip-a"}, {8, "image/png", "shot", "clip-b"}};
    WindowedShellEnv env;
    env.handle = &handle;
    env.state = state;
    env.settings = settings;
    env.tray = &tray;
    env.notifier = &notifier;
    env.actions = actions;
    // Work meant for a thread of its own runs before spawn returns, so calls and the log can be
    // checked right after a click.
    env.spawn = [](std::function<void()> body) { body(); };
    // Reads the member anew on each call, so a test changes the tooltip's source by assigning to
    // status after set-up.
    env.status = [this] { return status; };
    env.status_changes = {status_bell};
    shell = make_windowed_shell_facilities(std::move(env));
    ASSERT_TRUE(shell->build_tray_menu(KST_VERSION).ok());
    // Puts the clips of actions->recent into their slots, so a test body can click one without a
    // refresh of its own.
    shell->tray_menu_refresh();
    ASSERT_TRUE(shell->build_tray_icon(kTrayIconId, kTrayTooltip).ok());
  }
  void TearDown() override { set_log_sink(previous_log); }
};

// The tray's bell rings for each thing it shows: the recent clips, the contacts and the pause
// setting (not for other settings); the same bell is handed out every time.
TEST_F(TrayActionsFixture, TheTrayBellRingsForWhatTheTrayShowsOnly) {
  // The bell is a counter here: each ring that reaches it adds one, so the expected value after a
  // step is the number of relevant changes so far.
  const auto bell = shell->tray_changes();
  ASSERT_NE(bell, nullptr);
  EXPECT_EQ(shell->tray_changes(), bell);
  actions->recent_bell->ring();
  EXPECT_EQ(bell->load(), 1u);
  state->contacts_version.ring();
  EXPECT_EQ(bell->load(), 2u);
  ASSERT_TRUE(settings->change([](settings::AppConfig& c) { c.paused = true; }).ok());
  EXPECT_EQ(bell->load(), 3u);
  // A setting the tray does not show leaves the count at 3, although it goes through the same
  // settings->change as the pause did.
  ASSERT_TRUE(settings->change([](settings::AppConfig& c) { c.display_limit += 1; }).ok());
  EXPECT_EQ(bell->load(), 3u);
}

// The tooltip says what the status record says, from the icon's start on; a change of the record
// rings the tray's bell, and the refresh then sets the new text (only a new one).
TEST_F(TrayActionsFixture, TheTooltipFollowsTheStatus) {
  EXPECT_EQ(tray.tooltip, "Kestralon - waiting for set-up");
  const auto bell = shell->tray_changes();
  // Changing the record alone tells no one; the ring of status_bell is what reaches the tray's
  // bell, and the refresh is what reads the record again.
  status.running = true;
  status_bell->ring();
  EXPECT_EQ(bell->load(), 1u);
  shell->tray_status_refresh();
  EXPECT_EQ(tray.tooltip, "Kestralon - ready");
  // Overwrites the text behind the shell's back. A refresh that set the unchanged status again
  // would replace it, so its survival shows that no second set took place.
  tray.tooltip = "as a host last read it";
  shell->tray_status_refresh();
  EXPECT_EQ(tray.tooltip, "as a host last read it");
}

// Follows one click all the way round: the action is asked for the new state, on_pause stores it,
// and the refresh copies it to the tick. The first click asks for true and the second for false.
TEST_F(TrayActionsFixture, PausingTwiceReturnsAndTheTickFollows) {
  ASSERT_TRUE(tray.click("pause"));
  EXPECT_TRUE(settings->snapshot()->paused);
  shell->tray_menu_refresh();
  EXPECT_TRUE(tray.item("pause")->spec.checked);
  ASSERT_TRUE(tray.click("pause"));
  EXPECT_FALSE(settings->snapshot()->paused);
  shell->tray_menu_refresh();
  EXPECT_FALSE(tray.item("pause")->spec.checked);
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"paused true", "paused false"}));

  // From here set_paused fails, and the click still counts as delivered. The failure shows up only
  // as a log line with the action's own text at its end.
  actions->pause_fails = "disk full";
  ASSERT_TRUE(tray.click("pause"));
  EXPECT_TRUE(log->contains("error: pause toggle: disk full"));
}

TEST_F(TrayActionsFixture, AQuickClipLoadsByNameAndGoesToTheClipboard) {
  // The status names no account server, so the menu holds no send submenu above the clips.
  EXPECT_EQ(tray.labels(kTrayMainMenu)[7], "hello");
  // Slot 1 holds id 8, which is looked up to get the name "clip-b" and the type "image/png". The
  // two loaded bytes then go to the clipboard under that type.
  ASSERT_TRUE(tray.click("clip-slot-1"));
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"load clip-b", "activate image/png 2"}));

  // The slot still names id 7, but the list moved on: nothing happens.
  actions->calls.clear();
  actions->recent = {{9, "text/plain", "new", "clip-c"}};
  ASSERT_TRUE(tray.click("clip-slot-0"));
  // The lookup of id 7 comes before any load, so a clip that is gone leaves not even a "load"
  // line.
  EXPECT_TRUE(actions->calls.empty());

  // Without this refresh slot 0 would still hold id 7 and the clicks below would stop at the
  // lookup, before the failures under test.
  shell->tray_menu_refresh();
  actions->load_fails = "Sync is not running.";
  ASSERT_TRUE(tray.click("clip-slot-0"));
  // Loading has to work again, or the second click would stop there and never reach the
  // activation.
  actions->load_fails.reset();
  actions->activate_fails = "Timed out waiting for the system clipboard.";
  ASSERT_TRUE(tray.click("clip-slot-0"));
  EXPECT_TRUE(log->contains("error: tray quick-clip: Sync is not running."));
  EXPECT_TRUE(log->contains("error: tray quick-clip activation: Timed out waiting for the system clipboard."));
}

TEST_F(TrayActionsFixture, SendSlotsAndNotificationsReachTheirServices) {
  // The lock is a temporary that ends with this statement, so it is no longer held when the
  // refresh reads the contacts.
  state->contacts.lock()->push_back(ContactEntry{"ann@example.org", 1, true});
  shell->tray_menu_refresh();
  ASSERT_TRUE(tray.click("send-slot-0"));
  EXPECT_EQ(actions->calls, (std::vector<std::string>{"send ann@example.org"}));
  // A send slot also brings up the main window, once per click.
  EXPECT_EQ(handle.shown, 1);

  // Title and body must arrive unchanged: the markup in the body is neither removed nor escaped on
  // the way.
  shell->notify("Kestralon Web", "<b>phone</b> signed in");
  ASSERT_EQ(notifier.shown().size(), 1u);
  EXPECT_EQ(notifier.shown()[0], (std::pair<std::string, std::string>{"Kestralon Web", "<b>phone</b> signed in"}));
}

// Takes rt and shared from the history fixture and adds nothing; it gives these tests a suite name
// of their own.
class ProgramTrayActionsTest : public history::test_support::HistoryRuntimeFixture {};

// Over a recent list far longer than the menu (a whole history once a start has seeded it): the
// newest texts and pictures only, as many as asked; an entry further down is still found by id.
TEST_F(ProgramTrayActionsTest, ListTheNewestShownClipsAndFindAnyById) {
  // Ids run from 100 to 149, with the newest at the front. The types repeat every three entries:
  // text, file list, picture.
  for (std::uint64_t i = 0; i < 50; ++i) {
    history::HistoryEntry e;
    e.id = 100 + i;
    e.name = "n" + std::to_string(i);
    e.mime = i % 3 == 1 ? "text/uri-list" : (i % 3 == 2 ? "image/png" : "text/plain");
    e.preview = "p" + std::to_string(i);
    shared.recent.lock()->push_back(e);
  }
  ProgramTrayActionsEnv env;
  // The fixture owns rt, so the shared pointer gets a deleter that does nothing; the default one
  // would delete an object that is not on its own.
  env.history = [this] { return std::shared_ptr<history::HistoryRuntime>(&rt, [](history::HistoryRuntime*) {}); };
  const auto actions = make_program_tray_actions(std::move(env));

  std::vector<std::uint64_t> ids;
  for (const auto& c : actions->recent_clips(8)) ids.push_back(c.id);
  // Every entry with i % 3 == 1 is a file list and is passed over, so 101, 104, 107 and 110 are
  // missing and the eighth clip is 111.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{100, 102, 103, 105, 106, 108, 109, 111}));
  // 17 of the 50 entries are file lists (i = 1, 4, ... 49), which leaves 33. Asking for more than
  // there are gives what there is.
  EXPECT_EQ(actions->recent_clips(100).size(), 33u);
  // Id 149 is the very last entry and a file list (49 % 3 == 1), so recent_clips would not give
  // it.
  const auto far = actions->recent_clip(149);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->name, "n49");
  EXPECT_EQ(far->mime, "text/uri-list");  // found whatever its kind, as before
  EXPECT_FALSE(actions->recent_clip(1));
}

}  // namespace
}  // namespace kst::desktop::shell
