#include "desktop/history/history_service.hpp"

#include <gtest/gtest.h>

#include "core/testing/manual_clock.hpp"
#include "desktop/dedupe/dedupe_service.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/service/service_list.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_service.hpp"
#include "platform/memory/dialogs_memory.hpp"
#include "tests/desktop/general/general_fixture.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"
#include "tests/support/recording_shell.hpp"

namespace kst::desktop::history {
namespace {

struct SilentDedupeEvents final : dedupe::DedupeEvents {
  void emit(std::string_view, std::string) override {}
};

// A service list over a fresh settings fixture's store and a clock.
struct HistoryList {
  HistoryList() {
    f.subscriptions.clear();
    store = std::shared_ptr<settings::SettingsStore>(std::move(f.store));
    service::ServiceContext context;
    context.settings = store;
    context.clock = &clock;
    list = std::make_unique<service::ServiceList>(std::move(context));
  }
  void add_settings() {
    list->add(std::make_shared<settings::SettingsService>(
        settings::SettingsServiceParts{&f.live, &f.tray_slot, &f.hotkey, &f.autostart, nullptr}));
  }
  settings::test_support::SettingsFixture f;
  std::shared_ptr<settings::SettingsStore> store;
  ManualClock clock{1'700'000'000'000};
  std::unique_ptr<service::ServiceList> list;
};

// The settings, the history and the duplicate finder in their start order, or with one left out:
// a missing dependency stops the start with the line that names both ends.
TEST(HistoryService, StartsAfterTheSettingsAndBeforeTheDuplicateFinder) {
  struct Case {
    bool settings, history;
    std::string error;  // empty: all started
  };
  const Case cases[] = {
      {true, true, ""},
      {false, true, "service history did not start: service history needs settings, which is not started"},
      {true, false, "service dedupe did not start: service dedupe needs history, which is not started"},
  };
  for (const auto& c : cases) {
    HistoryList h;
    auto& f = h.f;
    auto& list = *h.list;
    if (c.settings) h.add_settings();
    if (c.history)
      list.add(std::make_shared<HistoryService>(HistoryServiceParts{
          h.store.get(), &f.live, f.tmp / "history.db", &h.clock, std::make_shared<test_support::FakeWindows>()}));
    list.add(std::make_shared<dedupe::DedupeService>(std::make_shared<SilentDedupeEvents>()));
    const Status st = list.start();
    EXPECT_EQ(st.ok() ? "" : st.error().to_string(), c.error);
    if (!st) {
      EXPECT_EQ(list.running(), 0u);
      continue;
    }
    // The history's rows and the duplicate finder's, each family after its service's start.
    const auto families = list.command_families();
    ASSERT_EQ(families.size(), 3u);
    EXPECT_EQ(families[1].size(), 16u);
    EXPECT_EQ(families[1].front().name, "get_history");
    EXPECT_EQ(families[2].front().name, "open_dedupe_window");
  }
}

// Started from its context alone: the windows are the shell's (none without a shell), and the
// general dialogs read the clips through the history service itself.
TEST(HistoryService, TakesTheShellsWindowsAndIsTheDialogsClipAccess) {
  for (const bool with_shell : {true, false}) {
    SCOPED_TRACE(with_shell ? "with a shell" : "without a shell");
    // What the general service borrows outlives the list.
    platform::ScriptedDialogs dialogs;
    Guarded<std::optional<std::string>> pending_tab;
    Guarded<std::optional<account::DeepLinkCode>> pending_link;
    HistoryList h;
    auto& f = h.f;
    auto& list = *h.list;
    h.add_settings();
    general::GeneralServiceParts g;
    g.live = &f.live;
    g.engine = &f.engine_slot;
    g.dialogs = &dialogs;
    g.report = std::make_shared<general::test_support::FakeReport>();
    g.pending_tab = &pending_tab;
    g.pending_deep_link = &pending_link;
    auto general = list.add(std::make_shared<general::GeneralService>(std::move(g)));
    auto history = list.add(
        std::make_shared<HistoryService>(HistoryServiceParts{h.store.get(), &f.live, f.tmp / "history.db", &h.clock}));
    std::vector<std::string> opened;
    auto shell = std::make_shared<test::RecordingShell>(opened);
    if (with_shell) list.add(shell);
    ASSERT_TRUE(list.start().ok());

    ASSERT_NE(general->runtime(), nullptr);
    EXPECT_EQ(&general->runtime()->history, static_cast<general::HistoryAccess*>(history.get()));
    const Status shown = history->windows().show("picker");
    EXPECT_EQ(shown.ok(), with_shell);
    if (!shown) {
      EXPECT_EQ(shown.error().message(), "this session has no windows");
    }
    EXPECT_FALSE(history->windows().exists("picker"));
    EXPECT_EQ(shell->windows, with_shell ? std::vector<std::string>{"open picker"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace kst::desktop::history
