/*
 * Checks the JSON form of the membership and joiner-seen messages in both directions, in three
 * layers. The deserialize functions judge shape and field types, the check functions judge ids and
 * list lengths, and the read functions take a whole frame and add a limit on its size. A message
 * may thus pass one layer and fail the next: a request with a digest of "x" decodes, while
 * members_request_read refuses a malformed digest.
 */
#include "core/mesh/mesh_messages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json/record.hpp"
#include "tests/support/record_check.hpp"

namespace kst::mesh {
namespace {

using test::decode_text;
using test::error_text;

ByteView bytes(std::string_view s) { return as_bytes(s); }
const std::string kDigest(64, 'a');

TEST(MeshMessages, WrittenForms) {
  EXPECT_EQ(json::record_encode(
                JoinerSeen{"Laptop", "ab12 cd34 ef56 7890", {"192.168.1.5", "fd00::5"}, 41953, 6, "0a1b2c3d", 7}),
            R"({"name":"Laptop","fingerprint":"ab12 cd34 ef56 7890","hosts":["192.168.1.5","fd00::5"],)"
            R"("port":41953,"pv":6,"seen_by":"0a1b2c3d","seen_ms":7})");
  EXPECT_EQ(json::record_encode(MembersRequest{kDigest, {}}), R"({"d":")" + kDigest + R"(","want":[]})");
  // An empty want or hints is left out of a reply, while the request above and the bare hints
  // below write theirs as an empty array.
  EXPECT_EQ(json::record_encode(MembersReply{true, {}, {}}), R"({"same":true})");
  EXPECT_EQ(
      json::record_encode(MembersReply{false, {"0a1b2c3d"}, {{"11223344", {{"10.0.0.2:41952", 5}}}}}),
      R"({"same":false,"want":["0a1b2c3d"],"hints":[{"id":"11223344","addrs":[{"a":"10.0.0.2:41952","age":5}]}]})");
  EXPECT_EQ(json::record_encode(MembersHints{}), R"({"hints":[]})");
}

// One decoder run on one input; an empty error means the input must be accepted.
struct Case {
  const char* what;
  std::function<std::string(std::string_view)> decode;
  std::string input;
  std::string error;
};

// Hides the message type T behind one signature, so that decoders of different messages fit in a
// single table; what remains of a result is its error text.
template <class T>
std::function<std::string(std::string_view)> via(Result<T> (*decoder)(ByteView)) {
  return [decoder](std::string_view s) { return error_text(decoder(as_bytes(s))); };
}

TEST(MeshMessages, DecodeEdgeCases) {
  // Six of the seven fields, without the braces; the cases that use it add hosts, the field under
  // test.
  const std::string seen = R"("name":"L","fingerprint":"f","port":1,"pv":6,"seen_by":"d","seen_ms":1)";
  // Messages may come as objects or as arrays in field order. An array may stop early if the rest
  // can be absent: ["x"] is a full request because want is optional, but a HintAddr of one element
  // lacks its age. Absent and null differ, so a null want is refused. Port 65536 is one past what
  // 16 bits hold. An unknown key is skipped whatever its value, while a repeated key is refused
  // even with an equal value.
  const Case cases[] = {
      {"request with only d", via(&members_request_deserialize), R"({"d":"x"})", ""},
      {"request one-element array", via(&members_request_deserialize), R"(["x"])", ""},
      {"request empty array", via(&members_request_deserialize), "[]",
       "invalid length 0, expected struct MembersRequest with 2 elements"},
      {"reply only same", via(&members_reply_deserialize), R"({"same":false})", ""},
      {"reply empty object", via(&members_reply_deserialize), "{}", "missing field `same`"},
      {"reply [true]", via(&members_reply_deserialize), "[true]", ""},
      {"reply null want", via(&members_reply_deserialize), R"({"same":true,"want":null})",
       "invalid type: null, expected a sequence"},
      {"reply bad hint address", via(&members_reply_deserialize),
       R"({"same":true,"hints":[{"id":"a","addrs":[{"a":"10.0.0.1","age":1}]}]})", "invalid socket address syntax"},
      {"hints empty object", via(&members_hints_deserialize), "{}", ""},
      {"hints empty array", via(&members_hints_deserialize), "[]", ""},
      {"hint addr without port", via(&hint_addr_deserialize), R"({"a":"10.0.0.1","age":1})",
       "invalid socket address syntax"},
      {"hint addr array", via(&hint_addr_deserialize), R"(["[fd00::1]:9",1])", ""},
      {"hint addr one element", via(&hint_addr_deserialize), R"(["10.0.0.1:9"])",
       "invalid length 1, expected struct HintAddr with 2 elements"},
      {"addr hint without addrs", via(&addr_hint_deserialize), R"({"id":"a"})", "missing field `addrs`"},
      {"joiner seen", via(&joiner_seen_deserialize), "{" + seen + R"(,"hosts":["10.0.0.1","::1"]})", ""},
      {"joiner seen host name", via(&joiner_seen_deserialize), "{" + seen + R"(,"hosts":["laptop.local"]})",
       "invalid IP address syntax"},
      {"joiner seen port 65536", via(&joiner_seen_deserialize),
       R"({"name":"L","fingerprint":"f","hosts":[],"port":65536,"pv":6,"seen_by":"d","seen_ms":1})",
       "invalid value: integer `65536`, expected u16"},
      {"joiner seen negative pv", via(&joiner_seen_deserialize),
       R"({"name":"L","fingerprint":"f","hosts":[],"port":1,"pv":-1,"seen_by":"d","seen_ms":1})",
       "invalid value: integer `-1`, expected u32"},
      {"joiner seen 6 elements", via(&joiner_seen_deserialize), R"(["L","f",[],1,6,"d"])",
       "invalid length 6, expected struct JoinerSeen with 7 elements"},
      {"unknown key skipped", via(&members_request_deserialize), R"({"d":"x","extra":[{}]})", ""},
      {"repeated key", via(&members_request_deserialize), R"({"d":"x","d":"x"})", "duplicate field `d`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.error) << c.what;
}

// A bad address fails where it stands, before the fields after it are looked at.
TEST(MeshMessages, AddressTextsFailWithTheirPosition) {
  // Keeps the line and column in the text, which the table above does not show, and gives a marker
  // for a good result instead of asking it for an error.
  auto message = [](const auto& r) { return r.ok() ? std::string("<ok>") : r.error().message(); };
  // Column 46 is the closing quote of laptop.local. Required fields such as fingerprint are
  // missing too, yet the address is what gets reported.
  EXPECT_EQ(message(joiner_seen_deserialize(bytes(R"({"name":"L","hosts":["10.0.0.1","laptop.local"]})"))),
            "invalid IP address syntax at line 1 column 46");
  EXPECT_EQ(message(members_reply_deserialize(
                bytes(R"({"same":true,"hints":[{"id":"a","addrs":[{"a":"10.0.0.1","age":1}]}]})"))),
            "invalid socket address syntax at line 1 column 56");
  EXPECT_EQ(message(hint_addr_deserialize(bytes(R"({"a":"10.0.0.1"})"))),
            "invalid socket address syntax at line 1 column 15");
  // With a good address the missing age comes out, placed at the closing brace.
  EXPECT_EQ(message(hint_addr_deserialize(bytes(R"({"a":"10.0.0.1:9"})"))), "missing field `age` at line 1 column 18");
}

TEST(MeshMessages, JoinerSeenRead) {
  auto sighting = [](std::size_t hosts, std::string seen_by) {
    JoinerSeen s{"L", "f", {}, 1, 6, std::move(seen_by), 1};
    s.hosts.assign(hosts, "10.0.0.1");
    return json::record_encode(s);
  };
  // Two limits apply: 64 hosts are accepted but cut to 32, and 65 refuse the whole message. Equal
  // hosts are counted singly, not merged.
  auto kept = joiner_seen_read(bytes(sighting(64, "0a1b2c3d")));
  ASSERT_TRUE(kept.ok()) << error_text(kept);
  EXPECT_EQ(kept->hosts.size(), 32u);
  EXPECT_EQ(error_text(joiner_seen_read(bytes(sighting(65, "d")))), "joiner-seen sighting carries too many hosts");
  EXPECT_EQ(error_text(joiner_seen_read(bytes(sighting(1, "bad id")))),
            "peer announced a device id with characters outside [A-Za-z0-9_-]");
  // Blanks hold no message at all, so this error shows that the size is judged before any parsing.
  EXPECT_EQ(error_text(joiner_seen_read(bytes(std::string(8193, ' ')))), "oversized pre-auth frame");
}

TEST(MeshMessages, IdListCheck) {
  // 32 ids pass and one more refuses the list; repeated ids are neither merged nor refused. The
  // second argument names the message in the error text.
  std::vector<std::string> ids(32, "0a1b2c3d");
  EXPECT_TRUE(mesh_id_list_check(ids, "request").ok());
  EXPECT_TRUE(mesh_id_list_check({}, "reply").ok());
  ids.push_back("0a1b2c3d");
  EXPECT_EQ(error_text(mesh_id_list_check(ids, "request")), "membership request lists too many ids");
  EXPECT_EQ(error_text(mesh_id_list_check({"0A1B2C3D"}, "reply")), "membership reply carries a malformed device id");
  EXPECT_EQ(error_text(mesh_id_list_check({"0a1b2c3"}, "reply")), "membership reply carries a malformed device id");
}

TEST(MeshMessages, HintsCheckRefusesOrFilters) {
  // Just the first address survives: the second is public, the third is kept out by its age, and
  // the fourth has port 0.
  const std::vector<HintAddr> four = {
      {"10.0.0.1:1", 0}, {"8.8.8.8:1", 0}, {"10.0.0.2:1", 2'592'001}, {"[fd00::2]:0", 0}};
  auto kept = membership_hints_check({{"0a1b2c3d", four}, {"11111111", {{"8.8.4.4:9", 1}}}, {"22222222", {}}});
  ASSERT_TRUE(kept.ok());
  ASSERT_EQ(kept->size(), 1u);  // the hints left without an address are dropped
  EXPECT_EQ((*kept)[0].addrs, (std::vector<HintAddr>{{"10.0.0.1:1", 0}}));

  // The count is judged before the filter: two of these five addresses would have survived, yet
  // the hint is refused.
  auto too_many_addrs = four;
  too_many_addrs.push_back({"10.0.0.3:1", 0});
  EXPECT_EQ(error_text(membership_hints_check({{"0a1b2c3d", too_many_addrs}})),
            "membership hint carries too many addresses");
  EXPECT_EQ(error_text(membership_hints_check({{"zz", {}}})), "membership hint carries a malformed device id");
  // These 33 hints hold no address and would be dropped one by one, but the list length refuses
  // them first.
  EXPECT_EQ(error_text(membership_hints_check(std::vector<AddrHint>(33, AddrHint{"0a1b2c3d", {}}))),
            "membership hints list too many ids");
}

TEST(MeshMessages, MembershipFrames) {
  EXPECT_TRUE(members_request_read(bytes(*members_request_serialize(MembersRequest{kDigest, {"0a1b2c3d"}}))).ok());
  EXPECT_EQ(error_text(members_request_read(bytes(R"({"d":"ABC"})"))), "membership digest is malformed");
  EXPECT_EQ(error_text(members_request_read(bytes(R"({"d":")" + std::string(63, 'a') + R"("})"))),
            "membership digest is malformed");
  EXPECT_EQ(error_text(members_request_read(bytes(R"({"d":")" + kDigest + R"(","want":["x"]})"))),
            "membership request carries a malformed device id");
  EXPECT_EQ(error_text(members_request_read(bytes(std::string(4097, ' ')))), "oversized membership request frame");
  // The name of the frame is looked for in the context around the parse error, not in the error's
  // own message.
  EXPECT_EQ(members_request_read(bytes("{}")).error().contexts().front(),
            "peer sent an unrecognized membership request");
  // An id takes 11 bytes with quotes and comma, so 500 make about 5,500, more than the 4,097 that
  // the reader above refuses. The writer reports the size, not the number of ids.
  MembersRequest big{kDigest, std::vector<std::string>(500, "0a1b2c3d")};
  EXPECT_EQ(error_text(members_request_serialize(big)), "membership request frame too large");

  // The one hint has a public address and is dropped without failing the reply, whereas a
  // malformed id in want refuses the reply whole.
  auto reply = members_reply_read(
      bytes(R"({"same":false,"want":["0a1b2c3d"],"hints":[{"id":"11223344","addrs":[{"a":"1.1.1.1:5","age":1}]}]})"));
  ASSERT_TRUE(reply.ok()) << error_text(reply);
  EXPECT_TRUE(reply->hints.empty());
  EXPECT_EQ(error_text(members_reply_read(bytes(R"({"same":true,"want":["Q"]})"))),
            "membership reply carries a malformed device id");
  EXPECT_EQ(members_hints_read(bytes(R"({"hints":5})")).error().contexts().front(),
            "peer sent an unrecognized membership hints");
  EXPECT_EQ(error_text(members_hints_read(bytes(std::string(32769, ' ')))), "oversized membership hints frame");
}

}  // namespace
}  // namespace kst::mesh
