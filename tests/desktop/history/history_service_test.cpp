#include "desktop/history/history_service.hpp"

#include <gtest/gtest.h>

#include "desktop/dedupe/dedupe_service.hpp"
#include "desktop/service/service_list.hpp"
#include "desktop/settings/settings_service.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/desktop/settings/settings_fixture.hpp"

namespace kst::desktop::history {
namespace {

struct SilentDedupeEvents final : dedupe::DedupeEvents {
  void emit(std::string_view, std::string) override {}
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
    settings::test_support::SettingsFixture f;
    f.subscriptions.clear();
    std::shared_ptr<settings::SettingsStore> store(std::move(f.store));
    ManualClock clock{1'700'000'000'000};
    service::ServiceContext context;
    context.settings = store;
    context.clock = &clock;
    service::ServiceList list(std::move(context));
    if (c.settings)
      list.add(std::make_shared<settings::SettingsService>(
          settings::SettingsServiceParts{&f.live, &f.tray_slot, &f.hotkey, &f.autostart, {}, nullptr}));
    if (c.history)
      list.add(std::make_shared<HistoryService>(HistoryServiceParts{store.get(), &f.live, f.tmp / "history.db", &clock,
                                                                    std::make_shared<test_support::FakeWindows>()}));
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

}  // namespace
}  // namespace kst::desktop::history
