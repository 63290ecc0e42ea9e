/*
 * Checks how version 4 and version 7 identifiers are built and how text is parsed back. Generated
 * ids are judged by their version and variant bits and by fixed positions in the text; the parsing
 * test starts from known bytes and separates the lenient parser from the canonical one.
 */
#include "core/crypto/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/testing/manual_clock.hpp"
#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

// Bits 10 at the top of byte 8, so 0x80 to 0xBF pass.
bool has_rfc_variant(const Uuid& id) { return (id.bytes[8] & 0xC0) == 0x80; }

TEST(Uuid, Version4IsRandomWithVersionAndVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = uuid_v4();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(uuid_version(*id), 4);
    EXPECT_TRUE(has_rfc_variant(*id));
    const std::string text = uuid_text(*id);
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group: 8 digits, a hyphen, 4 digits, a hyphen.
    EXPECT_EQ(text[14], '4');
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, Version7StartsWithTheMillisecondsAndSortsByTime) {
  ManualClock clock(0x0123456789ABLL);
  auto a = uuid_v7(clock);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(uuid_version(*a), 7);
  EXPECT_TRUE(has_rfc_variant(*a));
  EXPECT_EQ(uuid_text(*a).substr(0, 15), "01234567-89ab-7");
  // One millisecond turns 89ab into 89ac, which decides the order before any random digit is
  // reached.
  clock.advance(std::chrono::milliseconds(1));
  auto b = uuid_v7(clock);
  ASSERT_TRUE(b.ok());
  EXPECT_LT(uuid_text(*a), uuid_text(*b));

  // A time before 1970 is held at zero; wrapped to 48 bits, -5 would read ffffffff-fffb.
  auto before_epoch = uuid_v7(-5);
  ASSERT_TRUE(before_epoch.ok());
  EXPECT_EQ(uuid_text(*before_epoch).substr(0, 13), "00000000-0000");
}

TEST(Uuid, TextFormsRoundTripAndBadTextIsRefused) {
  const Bytes raw = test::unhex("00112233445566778899aabbccddeeff");
  const Uuid id = uuid_from_bytes(std::span<const std::uint8_t, 16>(raw.data(), 16));
  // The version is the high half of byte 6, here 0x66.
  EXPECT_EQ(uuid_version(id), 6);  // whatever the bytes say; nothing is set
  EXPECT_EQ(uuid_text(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(uuid_hex(id), "00112233445566778899aabbccddeeff");

  for (const char* good : {"00112233-4455-6677-8899-aabbccddeeff", "00112233-4455-6677-8899-AABBCCDDEEFF",
                           "00112233445566778899aabbccddeeff"}) {
    auto parsed = uuid_parse(good);
    ASSERT_TRUE(parsed.ok()) << good;
    EXPECT_EQ(*parsed, id) << good;
  }
  // Some keep the length of 36 and fail only by a moved hyphen, an underscore, a g or a sign.
  for (const char* bad : {"", "00112233-4455-6677-8899-aabbccddeef", "00112233-4455-6677-8899-aabbccddeeff0",
                          "{00112233-4455-6677-8899-aabbccddeeff}", "0011223-34455-6677-8899-aabbccddeeff",
                          "00112233-4455-6677-8899_aabbccddeeff", "00112233-4455-6677-8899-aabbccddeefg",
                          "0011223344556677-8899aabbccddeeff", "+0112233-4455-6677-8899-aabbccddeeff"}) {
    EXPECT_FALSE(uuid_parse(bad).ok()) << bad;
  }
  EXPECT_TRUE(uuid_parse_canonical("00112233-4455-6677-8899-aabbccddeeff").ok());
  EXPECT_FALSE(uuid_parse_canonical("00112233-4455-6677-8899-AABBCCDDEEFF").ok());
  EXPECT_FALSE(uuid_parse_canonical("00112233445566778899aabbccddeeff").ok());
}

}  // namespace
}  // namespace kst::crypto
