/*
 * Pins the JSON form of a command error, both as a value tree and as text. The same expected
 * strings are held against both conversions, so they cannot drift apart. Further checks cover the
 * word for each error kind and the key order, which must not depend on how the error was filled
 * in.
 */
#include "desktop/commands/cmd_error.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::commands {
namespace {

TEST(CmdError, WritesAllSixKeysInByteOrder) {
  struct Case {
    CmdError err;
    std::string text;
  };
  const Case cases[] = {
      {{ErrorKind::Validation, "Enter a name.", "", false, "set_device_name", std::nullopt},
       R"({"context":"set_device_name","detail":"","kind":"validation","message":"Enter a name.",)"
       R"("pairing":null,"retryable":false})"},
      {{ErrorKind::Network, "The other device stopped answering.", "io: reset", true, "lan_join_confirm_cmd",
        std::string(kPairConnectionLost)},
       R"({"context":"lan_join_confirm_cmd","detail":"io: reset","kind":"network",)"
       R"("message":"The other device stopped answering.","pairing":"pair_connection_lost","retryable":true})"},
      {{ErrorKind::Internal, "say \"hi\"\n", "a\\b", false, "command", std::nullopt},
       R"({"context":"command","detail":"a\\b","kind":"internal","message":"say \"hi\"\n",)"
       R"("pairing":null,"retryable":false})"},
  };
  for (const auto& c : cases) {
    // Each conversion takes its error by move, so each gets its own copy and the table entry stays
    // whole for the second check.
    CmdError a = c.err;
    CmdError b = c.err;
    EXPECT_EQ(json::write(command_error_to_json(std::move(a))), c.text);
    EXPECT_EQ(command_error_to_text(std::move(b)), c.text);
  }
}

TEST(CmdError, KindWordsFollowTheCategoryNumbers) {
  const std::pair<ErrorKind, const char*> words[] = {
      {ErrorKind::Validation, "validation"}, {ErrorKind::Network, "network"}, {ErrorKind::Server, "server"},
      {ErrorKind::Permission, "permission"}, {ErrorKind::Storage, "storage"}, {ErrorKind::Internal, "internal"},
  };
  for (std::size_t i = 0; i < std::size(words); ++i) {
    // A kind's number must equal its place in this table, from Validation at 0 to Internal at 5; a
    // kind inserted in between would shift the later ones and fail here.
    EXPECT_EQ(static_cast<std::size_t>(words[i].first), i);
    CmdError e;
    e.kind = words[i].first;
    // Only the kind is set, so the rest shows the defaults: empty texts, a null pairing and
    // retryable false.
    EXPECT_EQ(command_error_to_text(std::move(e)), std::string(R"({"context":"","detail":"","kind":")") +
                                                       words[i].second +
                                                       R"(","message":"","pairing":null,"retryable":false})");
  }
}

TEST(CmdError, ValueKeepsByteOrderWhateverTheFillOrder) {
  CmdError e;
  // Filled in an order unlike that of the keys: retryable is set first but has to come out last.
  e.retryable = true;
  e.pairing = std::string(kPairWrongCode);
  e.context = "lan_join_confirm_cmd";
  e.kind = ErrorKind::Validation;
  const json::Value v = command_error_to_json(std::move(e));
  const json::Object* obj = v.if_object();
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->size(), 6u);
  std::vector<std::string> keys;
  // Reads the keys in stored order, without sorting, so the comparison below tests the order of
  // the object itself.
  for (const auto& m : *obj) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"context", "detail", "kind", "message", "pairing", "retryable"}));
}

}  // namespace
}  // namespace kst::desktop::commands
