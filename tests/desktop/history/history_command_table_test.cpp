/*
 * Calls history commands by name with JSON arguments through the fixture's registry and compares
 * the kind and text of each reply. A second test holds the table's names and kinds against the
 * shared command list, then feeds the same entries to the registrar, which must accept them all.
 */
#include "desktop/history/history_command_table.hpp"

#include <gtest/gtest.h>

#include "desktop/commands/command_registrar.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/desktop/history/history_runtime_fixture.hpp"
#include "tests/support/command_list.hpp"

namespace kst::desktop::history {
namespace {

class HistoryCommandTableTest : public test_support::HistoryRuntimeFixture {};

TEST_F(HistoryCommandTableTest, DecodesArgumentsAndAnswersJson) {
  const auto e = remember(1, "text/plain", "x");
  // The flag is a string, not a boolean, so decoding fails with a plain text reply and the command
  // never reaches the loop.
  EXPECT_EQ(call("set_clip_pinned", R"({"id":)" + std::to_string(e.id) + R"(,"pinned":"true"})").kind,
            commands::CommandReply::Kind::kText);
  EXPECT_TRUE(loop->requests.empty());
  EXPECT_EQ(call("clip_files_state", R"({"ids":[]})").json, "{}");
  const auto r = call("get_history", "{}");
  ASSERT_TRUE(r.resolved());
  EXPECT_TRUE(r.json.starts_with(R"([{"id":)" + std::to_string(e.id) + R"(,"name":")"));
  // With no files the overhead is 16 bytes: 26214400 - 16 = 26214384. The automatic limit can't
  // exceed the hard one, so it drops to the same value.
  EXPECT_EQ(call("file_clip_band", "{}").json,
            R"({"band":"auto","count":0,"total":0,"auto_bytes":26214384,"hard_bytes":26214384,"message":""})");
  const auto bad = call("preview_history_item", R"({"id":-1})");
  EXPECT_EQ(bad.kind, commands::CommandReply::Kind::kText);
  // These arguments decode, so the refusal comes from the command and is a JSON error with a
  // context, unlike the text reply above.
  const auto limits = call("set_limits", R"({"maxClipMb":0,"historyLimit":10,"displayLimit":5})");
  EXPECT_EQ(limits.kind, commands::CommandReply::Kind::kError);
  EXPECT_NE(limits.json.find(R"("context":"save_settings")"), std::string::npos);
  // A command with no value to return answers the JSON word null.
  EXPECT_EQ(call("set_history_privacy_settings",
                 R"({"maxClipMb":5,"historyLimit":10,"displayLimit":5,"mediaBudgetMb":300,"mediaMaxAgeDays":3,)"
                 R"("textRetentionDays":0,"sensitiveMode":"sync","sensitiveTtlMinutes":5,"ignorePatterns":[]})")
                .json,
            "null");
}

// Every name and kind is the command list's.
TEST_F(HistoryCommandTableTest, PassesTheRegistrar) {
  const auto list = test::command_list();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(test::command_list_departures(
                *list, test::command_kinds_of(history_command_entries(rt, settings.rt, windows)), true),
            std::vector<std::string>{});
  commands::CommandRegistrar r;
  const Status st = r.add(history_command_entries(rt, settings.rt, windows));
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error().message());
  // Adding a command to the table means raising this count as well as extending the command list.
  EXPECT_EQ(r.size(), 16u);
}

}  // namespace
}  // namespace kst::desktop::history
