// The answer records as the account client reads them: object and array forms, defaults, widths,
// duplicate keys, nesting and what may follow the value.

#include "core/account/api_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/account/api_client.hpp"

namespace kst::account {
namespace {

// "" when the body reads as T, else the failure's text as the client reports it.
template <class T>
std::string account_read_text(const std::string& body) {
  // The decoded value is dropped here; tests that look at fields call api_decode themselves.
  auto r = api_decode<T>(body, false);
  return r.ok() ? std::string() : r.error().message();
}

struct AccountDecodeRow {
  std::string body;
  std::string want;  // "" reads; otherwise a text the failure starts with
};

// Rows leave out the leading "api: ", which is added here. An empty want needs its own branch,
// because as a prefix it would ask for some failure instead of none. T cannot be deduced from the
// rows, so each call names it.
template <class T>
void expect_account_reads(const std::vector<AccountDecodeRow>& rows) {
  for (const auto& row : rows) {
    const std::string got = account_read_text<T>(row.body);
    if (row.want.empty()) {
      EXPECT_EQ(got, "") << row.body;
    } else {
      EXPECT_TRUE(got.starts_with("api: " + row.want)) << row.body << " gave " << got;
    }
  }
}

// nested_arrays(2) is "[[]]": every bracket is closed, so only the depth can make the text fail.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An unknown key is skipped, a repeated known one refused. The array form fills fields by
// position: LoginResponse has one, so [] is too short and a second element counts as trailing
// characters. A newline may follow the value, a second value may not.
TEST(AccountRecords, LoginResponseForms) {
  expect_account_reads<LoginResponse>({
      {R"({"token":"t","extra":[{"a":1}]})", ""},
      {R"({"token":"a","token":"b"})", "bad response: duplicate field `token`"},
      {"{}", "bad response: missing field `token`"},
      {R"(["t"])", ""},
      {"[]", "bad response: invalid length 0, expected struct LoginResponse with 1 element"},
      {R"(["a","b"])", "bad response: trailing characters"},
      {"{\"token\":\"t\"}\n", ""},
      {R"({"token":"t"}{"token":"u"})", "bad response: trailing characters"},
      {R"({"token":5})", "bad response: invalid type"},
      {R"({"token":"t")", "bad response: "},
  });
}

TEST(AccountRecords, NestingBeyond128LevelsFails) {
  // The outer object is a level too: 1 + 127 arrays make 128 and pass, 1 + 128 make 129 and fail.
  // The arrays sit under a key the record does not use, so skipped values count as well.
  const std::string at_limit = R"({"token":"t","x":)" + nested_arrays(127) + "}";
  const std::string beyond = R"({"token":"t","x":)" + nested_arrays(128) + "}";
  EXPECT_EQ(account_read_text<LoginResponse>(at_limit), "");
  EXPECT_TRUE(account_read_text<LoginResponse>(beyond).starts_with("api: bad response: recursion limit exceeded"))
      << account_read_text<LoginResponse>(beyond);
}

TEST(AccountRecords, DefaultsAndWidths) {
  // max_downloads may be null or absent, while downloads may be absent but not null. 4294967296 is
  // 2^32, one more than 32 unsigned bits hold, so its type is right and its value is not.
  expect_account_reads<ShareLinkRow>({
      {R"({"id":"i","status":"s","size_bucket":1,"created_at":2,"expires_at":3})", ""},
      {R"({"id":"i","status":"s","size_bucket":1,"created_at":2,"expires_at":3,"max_downloads":null})", ""},
      {R"({"id":"i","status":"s","size_bucket":1,"created_at":2,"expires_at":3,"downloads":null})",
       "bad response: invalid type"},
      {R"(["i","s",1,2,3])", ""},
      {R"({"id":"i","status":"s","size_bucket":1,"created_at":2,"expires_at":3,"max_downloads":4294967296})",
       "bad response: invalid value"},
  });
  // The five elements cover the required fields; the ones left off the end take their defaults.
  const auto row = api_decode<ShareLinkRow>(R"(["i","s",1,2,3])", false);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->downloads, 0u);
  EXPECT_FALSE(row->max_downloads);

  const auto device = api_decode<OwnDeviceRaw>(R"({"id":"d","name":"n","platform":"p","pubkey":"k"})", false);
  ASSERT_TRUE(device.ok());
  EXPECT_FALSE(device->revoked);
  EXPECT_FALSE(device->created_at || device->last_seen_at);

  const std::string relay_ok = R"({"used_today":0,"cap":0,"transfer_max_bytes":0})";
  // A number written with a point or an exponent has the wrong type even when it is whole, like
  // 1.0 or 1e3. -1 is an integer but out of range, so it is an invalid value instead.
  expect_account_reads<UsageRelay>({
      {relay_ok, ""},
      {R"({"used_today":0,"cap":1.0,"transfer_max_bytes":0})", "bad response: invalid type"},
      {R"({"used_today":0,"cap":-1,"transfer_max_bytes":0})", "bad response: invalid value"},
      {R"({"used_today":0,"cap":1e3,"transfer_max_bytes":0})", "bad response: invalid type"},
  });
  const std::string totals =
      R"({"sent_count":0,"sent_bytes":0,"recv_count":0,"recv_bytes":0,"ok_count":0,"fail_count":0,"relay_bytes":0})";
  // Only window_days varies; the other parts are valid, so a failure can come from that number
  // alone.
  auto usage = [&](const std::string& window) {
    return R"({"day":1,"window_days":)" + window + R"(,"relay":)" + relay_ok + R"(,"totals":)" + totals + "}";
  };
  expect_account_reads<Usage>({{usage("4294967295"), ""}, {usage("4294967296"), "bad response: invalid value"}});
}

TEST(AccountRecords, PollMessages) {
  // A message's body may be a string, a number, an array or null, and null counts as present; only
  // leaving the key out fails. your_ip may be absent, messages may not.
  expect_account_reads<PollResponse>({
      {R"({"messages":[]})", ""},
      {R"({"your_ip":"1.2.3.4"})", "bad response: missing field `messages`"},
      {R"({"messages":[{"type":"t","body":"s"},{"type":"t","body":5},{"type":"t","body":[1]},{"type":"t","body":null}]})",
       ""},
      {R"({"messages":[{"type":"t"}]})", "bad response: missing field `body`"},
  });
}

TEST(AccountRecords, UntaggedAnswers) {
  // No tag names the form, so it is chosen by which one the fields fit. When none fits, one
  // general text stands in for the field's own error, as with "online":"yes".
  expect_account_reads<LookupResponse>({
      {R"({"devices":[]})", ""},
      {R"({"status":"no_device"})", ""},
      {"{}", "bad response: data did not match any variant of untagged enum LookupResponse"},
      {"[]", "bad response: data did not match any variant of untagged enum LookupResponse"},
      {R"({"devices":[{"device_id":"d","pubkey":"p","fingerprint":"f","online":"yes"}]})",
       "bad response: data did not match any variant of untagged enum LookupResponse"},
  });
  // The device lacks its pubkey and fingerprint, so the devices form does not fit and the status
  // form is taken, although devices is there.
  const auto fallthrough = api_decode<LookupResponse>(R"({"devices":[{"device_id":"d"}],"status":"s"})", false);
  ASSERT_TRUE(fallthrough.ok());
  EXPECT_TRUE(std::holds_alternative<StatusOnly>(fallthrough->value));

  // The form follows from ok being present, not from its value: false still reads as
  // OfferAccepted, so the alternative alone does not say the offer went through.
  const auto not_ok = api_decode<OfferSendResponse>(R"({"ok":false})", false);
  ASSERT_TRUE(not_ok.ok());
  EXPECT_TRUE(std::holds_alternative<OfferAccepted>(not_ok->value));
  // 70000 is above 65535, the highest port, so the ticket form fits neither row. The first still
  // reads through its status; the second has nothing to fall back on.
  expect_account_reads<HelperTicketBody>({
      {R"({"helper_host":"h","helper_port":70000,"role":"r","expiry":1,"ticket":"t","status":"busy"})", ""},
      {R"({"helper_host":"h","helper_port":70000,"role":"r","expiry":1,"ticket":"t"})",
       "bad response: data did not match any variant of untagged enum HelperTicketBody"},
  });
}

}  // namespace
}  // namespace kst::account
