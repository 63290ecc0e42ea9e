/*
 * Decodes the account server's contact lists and pins what is tolerated and what is refused. A
 * full document is compared with its expected records first, then tables of small inputs are
 * checked for success or for the exact error text.
 */
#include "desktop/contacts/contact_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::desktop::contacts {
namespace {

using test::kDecodes;

TEST(ContactListWire, ReadsAllThreeLists) {
  // The unknown key "name" is skipped, and key order is free. Entries of `pending` are arrays
  // whose third item may be missing or null, both meaning an unknown online state.
  auto ok = contact_list_wire_deserialize(
      R"({"contacts":[{"account_id":-5,"email":"a@x","online":true,"name":"ignored"}],)"
      R"("pending":[[7,"b@y"],[8,"b@y",null]],"pending_out":[{"email":"c@z","account_id":9}]})");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  const ContactListWire want{
      {{-5, "a@x", true}}, {{7, "b@y", std::nullopt}, {8, "b@y", std::nullopt}}, {{9, "c@z", {}}}};
  EXPECT_EQ(*ok, want);
  EXPECT_EQ(json::record_encode(want.pending_out[0]), R"({"account_id":9,"email":"c@z","online":null})");
}

TEST(ContactListWire, EdgeCases) {
  // 9223372036854775808 is one above the largest signed 64-bit value, so it is refused rather than
  // wrapped. A repeated key is an error even when both values agree.
  const test::DecodeCase cases[] = {
      // ContactEntryWire
      {R"({"account_id":1,"email":"a"})", kDecodes},
      {R"({"account_id":1,"email":"a","online":null})", kDecodes},
      {R"({"account_id":1,"email":"a","online":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"account_id":9223372036854775808,"email":"a"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"account_id":7.5,"email":"a"})", "invalid type: floating point `7.5`, expected i64"},
      {R"({"account_id":1,"email":"a","email":"a"})", "duplicate field `email`"},
      {R"({"email":"a"})", "missing field `account_id`"},
  };
  test::expect_decode_texts<ContactEntryWire>(cases);

  // The list also reads from an array by position. `pending_out` may be absent in either form, but
  // an explicit null is refused; `pending` has no such default.
  const test::DecodeCase lists[] = {
      {R"({"contacts":[],"pending":[]})", kDecodes},
      {R"([[],[]])", kDecodes},
      {R"({"contacts":[],"pending":[],"pending_out":null})", "invalid type: null, expected a sequence"},
      {R"({"contacts":[]})", "missing field `pending`"},
      {R"([[]])", "invalid length 1, expected struct ContactListWire with 3 elements"},
  };
  test::expect_decode_texts<ContactListWire>(lists);

  auto two = contact_list_wire_deserialize("[[],[]]");
  ASSERT_TRUE(two.ok());
  EXPECT_TRUE(two->pending_out.empty());
}

}  // namespace
}  // namespace kst::desktop::contacts
