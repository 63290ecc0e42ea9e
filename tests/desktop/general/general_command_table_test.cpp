/*
 * Calls the general commands by name with JSON arguments, the route a page takes, and checks the
 * exact JSON that comes back. The commands' own rules are tested elsewhere; what counts here is
 * dispatch, argument decoding, the encoding of empty and filled answers, and the record made of a
 * failure. The steps share one fixture, so problems recorded by earlier calls are still there when
 * the list is checked.
 */
#include "desktop/general/general_command_table.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/app_config.hpp"
#include "tests/desktop/general/general_fixture.hpp"

namespace kst::desktop::general {
namespace {

using platform::DialogEntry;
using test_support::GeneralFixture;

TEST(GeneralCommandTable, CallsAsThePagesMakeThem) {
  GeneralFixture f;
  // Commands that may wait for a user's dialog are asynchronous; those that only read a slot or
  // check a text answer synchronously.
  for (const char* name : {"pick_folder_path", "pick_files_for_send", "set_save_dir", "save_clip_file",
                           "save_support_report", "clear_remote_history"})
    EXPECT_EQ(f.table.find(name)->dispatch, commands::CommandDispatch::kAsync) << name;
  for (const char* name : {"take_arrivals", "take_pending_tab", "take_pending_deep_link", "password_check"})
    EXPECT_EQ(f.table.find(name)->dispatch, commands::CommandDispatch::kSync) << name;

  f.dialogs.answer_folder(std::optional<DialogEntry>{});
  EXPECT_EQ(f.call("pick_folder_path", "{}").json, "null");
  f.dialogs.answer_folder(std::optional(DialogEntry::local("/home/u/Sync")));
  EXPECT_EQ(f.call("pick_folder_path", "{}").json, "\"/home/u/Sync\"");

  f.history.add_file_clip(3, "clip-3", "a.txt", "abc");
  f.dialogs.answer_save(std::optional(DialogEntry::local(f.s.tmp / "a.txt")));
  EXPECT_EQ(f.call("save_clip_file", R"({"id":3})").json, "null");
  // A quoted number is not converted: the id must be a JSON number. Decoding fails before the
  // command runs, and the reply is plain text rather than an error record.
  auto bad_id = f.call("save_clip_file", R"({"id":"3"})");
  EXPECT_EQ(bad_id.kind, commands::CommandReply::Kind::kText);
  EXPECT_TRUE(bad_id.json.find("invalid args `id` for command `save_clip_file`") != std::string::npos) << bad_id.json;

  // A refusal is the error record, logged and listed once.
  f.dialogs.answer_confirm(false);
  auto refused = f.call("clear_remote_history", "{}");
  EXPECT_EQ(refused.kind, commands::CommandReply::Kind::kError);
  EXPECT_EQ(refused.json,
            R"({"context":"command","detail":"Delete cancelled.","kind":"internal","message":"Delete cancelled.",)"
            R"("pairing":null,"retryable":false})");
  // Comparing the whole list also shows that the bad id above added no entry.
  EXPECT_EQ(f.problems, std::vector<std::string>{"command|Delete cancelled."});

  recent_received_push(f.arrivals, {"a.txt", "/dl/a.txt"});
  EXPECT_EQ(f.call("take_arrivals", "{}").json, R"([{"name":"a.txt","path":"/dl/a.txt"}])");
  EXPECT_EQ(f.call("take_arrivals", "{}").json, "[]");
  *f.pending_tab.lock() = "about";
  EXPECT_EQ(f.call("take_pending_tab", "{}").json, "\"about\"");
  EXPECT_EQ(f.call("take_pending_tab", "{}").json, "null");
  *f.pending_deep_link.lock() = account::DeepLinkCode{"K7Q2", "https://api.example"};
  EXPECT_EQ(f.call("take_pending_deep_link", "{}").json, R"({"code":"K7Q2","base":"https://api.example"})");
  EXPECT_EQ(f.call("take_pending_deep_link", "{}").json, "null");
  // The answer is the advice to display, and null means the password has passed.
  EXPECT_EQ(f.call("password_check", R"({"password":"short"})").json, "\"Use at least 10 characters.\"");
  EXPECT_EQ(f.call("password_check", R"({"password":"Zq7!vLm2#Rw"})").json, "null");
}

}  // namespace
}  // namespace kst::desktop::general
