/*
 * Holds the reference list of commands to its expected size, spelling and kinds, and checks the
 * helpers that parse such a list and compare it with a registry. A list maps a command's name to
 * whether it runs synchronously or asynchronously. The comparison answers one sentence per
 * difference and nothing when both sides agree.
 */
#include "tests/support/command_list.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::commands {
namespace {

TEST(CommandList, HoldsEveryCommandOnceWithItsKind) {
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::size_t sync = 0;
  for (const auto& [name, kind] : *list) {
    // Names may use lower case letters, digits and underscores only, so a capital or a stray space
    // in the list shows up here.
    for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    if (kind == CommandDispatch::kSync) ++sync;
  }
  // The totals are fixed at 126 synchronous and 99 asynchronous commands, 225 in all. Adding,
  // removing or changing the kind of a command means changing these numbers too.
  EXPECT_EQ(sync, 126u);
  EXPECT_EQ(list->size() - sync, 99u);
}

// One or two commands of each feature, with the kind the pages rely on.
TEST(CommandList, KindsAsThePagesExpect) {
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
      {"open_link", kA},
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
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  for (const Case& c : kCases) {
    const auto it = list->find(c.name);
    // Stops the test before the end iterator would be dereferenced.
    ASSERT_NE(it, list->end()) << c.name;
    EXPECT_EQ(it->second, c.dispatch) << c.name;
  }
  // Lookup is exact: other case, a trailing blank, an empty name or a cut-off one finds nothing.
  for (const char* miss : {"Get_Status", "get_status ", "", "save_all_settings", "get_statu"})
    EXPECT_FALSE(list->contains(miss)) << miss;
}

// The comparison the program's registry is held to: what is missing, extra or of another kind.
TEST(CommandList, DeparturesNameEachDifference) {
  // The comment and the empty line are skipped, which leaves three entries.
  const auto listed = test::command_list_parse("# a comment\n\nget_status sync\nunlock_vault async\nquit_app sync\n");
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  const test::CommandKinds registered{{"get_status", CommandDispatch::kSync},
                                      {"unlock_vault", CommandDispatch::kSync},
                                      {"save_all_settings", CommandDispatch::kSync}};
  // Departures of listed names come first and extra registered names last: save_all_settings
  // follows unlock_vault here, though it would sort before it.
  EXPECT_EQ(test::command_list_departures(*listed, registered),
            (std::vector<std::string>{"quit_app is listed but not registered",
                                      "unlock_vault is listed async, registered sync",
                                      "save_all_settings is registered but not listed"}));
  // With the flag set, names that are listed but not registered are passed over, so quit_app
  // disappears. A wrong kind or an unlisted name is still reported.
  EXPECT_EQ(test::command_list_departures(*listed, registered, true),
            (std::vector<std::string>{"unlock_vault is listed async, registered sync",
                                      "save_all_settings is registered but not listed"}));
  EXPECT_TRUE(test::command_list_departures(*listed, *listed).empty());

  // Refused are a line without a kind, one with a third word, a kind in the wrong case, and a name
  // given twice, even with different kinds.
  for (const char* bad : {"get_status\n", "get_status sync extra\n", "get_status Sync\n", "a sync\na async\n"})
    EXPECT_FALSE(test::command_list_parse(bad).ok()) << bad;
}

}  // namespace
}  // namespace kst::desktop::commands
