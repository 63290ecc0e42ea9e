/*
 * Checks the command table as a whole and by sample. One test walks the full index and holds it to
 * unique, well-formed names, fixed totals per kind, and agreement with command_spec. The other
 * looks names up as a page would, for the kind of chosen commands and for near-miss names that
 * must not resolve.
 */
#include "desktop/commands/command_table.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kst::desktop::commands {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithItsKind) {
  const auto index = command_index();
  ASSERT_EQ(index.size(), kCommandCount);
  std::set<std::string_view> names;
  std::size_t sync = 0;
  for (const CommandSpec& s : index) {
    EXPECT_TRUE(names.insert(s.name).second) << "repeated " << s.name;
    EXPECT_FALSE(s.name.empty());
    for (char c : s.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << s.name;
    if (s.dispatch == CommandDispatch::kSync) ++sync;
    // Compares addresses, not contents: the lookup must hand out the very entry the index walks
    // over, so a lookup that returned a copy would fail here.
    EXPECT_EQ(command_spec(s.name), &s);
  }
  // 132 sync entries plus 92 others make 224, so adding a command or changing its kind means
  // adjusting these totals too.
  EXPECT_EQ(sync, 132u);
  EXPECT_EQ(index.size() - sync, 92u);
}

// One or two commands of each feature, with the kind the pages rely on.
TEST(CommandTable, KindsAsThePagesExpect) {
  struct Case {
    const char* name;
    CommandDispatch dispatch;
  };
  constexpr auto kS = CommandDispatch::kSync;
  constexpr auto kA = CommandDispatch::kAsync;
  const Case kCases[] = {
      {"get_status", kS},
      {"set_history_privacy_settings", kS},
      {"vault_heal_now", kS},
      {"unlock_vault", kA},
      {"probe_lan_vault", kA},
      {"render_qr", kS},
      {"check_updates_now", kA},
      {"copy_history_item", kS},
      {"retry_start_engine", kS},
      {"lan_join_dial_cmd", kA},
      {"this_device_short_code", kS},
      {"setup_waiting_start", kA},
      {"send_file_path_to_device", kA},
      {"filesend_transfers", kS},
      {"sign_in", kA},
      {"open_link", kS},
      {"shared_files_status", kA},
      {"web_start", kA},
      {"support_health", kS},
      {"control_status", kS},
      {"control_workspace_set", kS},
      {"save_support_report", kA},
      {"take_pending_tab", kS},
      {"network_health", kA},
      {"webdav_test", kA},
      {"dedupe_scan", kA},
  };
  for (const Case& c : kCases) {
    const CommandSpec* s = command_spec(c.name);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_EQ(s->dispatch, c.dispatch) << c.name;
  }
  // Lookup is exact: other case, a trailing blank, the empty name and a name one letter short all
  // give null rather than the nearest entry.
  for (const char* miss : {"Get_Status", "get_status ", "", "save_all_settings", "get_statu"})
    EXPECT_EQ(command_spec(miss), nullptr) << miss;
}

}  // namespace
}  // namespace kst::desktop::commands
