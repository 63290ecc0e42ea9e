#include "desktop/peerbook/peer_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::desktop::peerbook {
namespace {

using test::decode_text;
using test::kDecodes;

TEST(PeerRecord, WritesEveryKeyAndReadsBack) {
  const PeerRecord p{"Desk", {{"192.168.1.4:41952", 1765800000, AddressSource::kManual, 3}}, 1765800100};
  const std::string text = json::record_encode(p);
  EXPECT_EQ(text, R"({"name":"Desk","addresses":[{"addr":"192.168.1.4:41952","last_ok":1765800000,"source":"manual",)"
                  R"("successes":3}],"last_evidence":1765800100})");
  auto back = json::record_decode<PeerRecord>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, p);
}

TEST(PeerRecord, DefaultsOfMissingKeys) {
  auto only_name = json::record_decode<PeerRecord>(R"({"name":"n"})");
  ASSERT_TRUE(only_name.ok()) << only_name.error().message();
  EXPECT_EQ(*only_name, (PeerRecord{"n", {}, 0}));

  auto addr = json::record_decode<PeerRecord>(R"(["n",[{"addr":"a","last_ok":5},["b",6,{"manual":null}]]])");
  ASSERT_TRUE(addr.ok()) << addr.error().message();
  ASSERT_EQ(addr->addresses.size(), 2u);
  EXPECT_EQ(addr->addresses[0], (Address{"a", 5, AddressSource::kMdns, 0}));
  EXPECT_EQ(addr->addresses[1], (Address{"b", 6, AddressSource::kManual, 0}));
}

TEST(PeerRecord, EdgeCases) {
  const test::DecodeCase cases[] = {
      {R"({"name":"n","addresses":[{"addr":"a"}]})", "missing field `last_ok`"},
      {R"({"name":"n","addresses":[{"addr":"a","last_ok":1,"source":"MDNS"}]})",
       "unknown variant `MDNS`, expected `mdns` or `manual`"},
      {R"({"name":"n","addresses":[{"addr":"a","last_ok":1,"source":"lan"}]})",
       "unknown variant `lan`, expected `mdns` or `manual`"},
      {R"({"name":"n","last_evidence":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","last_evidence":null})", "invalid type: null, expected u64"},
      {R"({"name":"n","last_evidence":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"n","name":"n"})", "duplicate field `name`"},
      {R"({"addresses":[]})", "missing field `name`"},
      {"[]", "invalid length 0, expected struct PeerRecord with 3 elements"},
      {R"({"name":"n","other":{"x":[[]]}})", kDecodes},
  };
  test::expect_decode_texts<PeerRecord>(cases);
  EXPECT_EQ(decode_text<Address>(R"(["a"])"), "invalid length 1, expected struct Address with 4 elements");
}

TEST(PeerRecord, PeerMapKeepsDocumentOrderAndTheLaterOfTwoKeys) {
  auto m = json::record_decode<PeerMap>(R"({"zz":{"name":"first"},"aa":{"name":"a"},"zz":{"name":"second"}})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  ASSERT_EQ(m->entries.size(), 2u);
  EXPECT_EQ(m->entries[0].first, "zz");
  EXPECT_EQ(m->entries[0].second.name, "second");
  EXPECT_EQ(m->entries[1].first, "aa");
}

}  // namespace
}  // namespace kst::desktop::peerbook
