/*
 * Checks the text encodings in both directions: base64 in its standard and URL-safe forms, hex,
 * and percent-encoding. The decoders are strict, so that each byte string has one accepted base64
 * text.
 */
#include "core/base/encoding.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

struct B64Case {
  const char* text;
  bool ok;
  // Null for refused text; it is read only when ok is true.
  const char* decoded;
};

TEST(Base64, StandardAcceptsOnlyCanonicalText) {
  const B64Case cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QUJDRA==", true, "ABCD"},
      {"QQ", false, nullptr},     // padding missing
      {"QR==", false, nullptr},   // spare bits not zero
      {"QQ=", false, nullptr},    // short padding
      {"QQ===", false, nullptr},  // too much padding
      {"Q===", false, nullptr},
      {"====", false, nullptr},
      {"QUI", false, nullptr},
      {"QUJ=", false, nullptr},    // spare bits of a 3-character group
      {"QU=I", false, nullptr},    // padding inside
      {"QUJD\n", false, nullptr},  // stray white space
      {"QU JD", false, nullptr},
      {"QUJ-", false, nullptr},  // URL-safe character in standard text
      {"QUJ_", false, nullptr},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok && r.ok()) {
      EXPECT_EQ(to_string(*r), c.decoded) << c.text;
      // Accepted text must encode back to itself, which is what makes it canonical.
      EXPECT_EQ(base64_encode(*r), c.text);
    }
  }
}

TEST(Base64, UrlSafeHasNoPaddingAndItsOwnAlphabet) {
  // The first three bytes split into the 6-bit values 62, 63, 62, 63, which are the two characters
  // where the alphabets differ: "-_-_" here, "+/+/" in standard text.
  const Bytes all = {0xfb, 0xff, 0xbf, 0x00, 0x10};
  EXPECT_EQ(base64url_encode(all), "-_-_ABA");
  auto back = base64url_decode("-_-_ABA");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, all);
  EXPECT_FALSE(base64url_decode("-_-_ABA=").ok());  // padding refused
  EXPECT_FALSE(base64url_decode("+/+/ABA").ok());   // standard alphabet refused
  EXPECT_FALSE(base64url_decode("-_-_ABB").ok());   // spare bits
  EXPECT_FALSE(base64url_decode("A").ok());         // impossible length
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  Bytes data;
  for (int n = 0; n < 300; ++n) {
    // Checked before the push, so n is also the length, from 0 to 299. As 7 is odd, n * 7 + 3 runs
    // through all 256 byte values.
    auto t = base64_encode(data);
    auto u = base64url_encode(data);
    ASSERT_EQ(base64_decode(t).value(), data);
    ASSERT_EQ(base64url_decode(u).value(), data);
    data.push_back(static_cast<std::uint8_t>(n * 7 + 3));
  }
}

TEST(Hex, LowercaseOutStrictIn) {
  EXPECT_EQ(hex_encode(Bytes{0x00, 0xab, 0xff}), "00abff");
  // Either case is accepted unless lower_only is set.
  EXPECT_EQ(hex_decode("00ABff").value(), (Bytes{0x00, 0xab, 0xff}));
  EXPECT_FALSE(hex_decode("00ABff", /*lower_only=*/true).ok());
  EXPECT_FALSE(hex_decode("abc").ok());
  EXPECT_FALSE(hex_decode("0g").ok());
  EXPECT_TRUE(hex_decode("").ok());
}

TEST(PercentEncode, KeepsUnreservedBytesAndTheOneExtra) {
  EXPECT_EQ(url_percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  // Each byte of a UTF-8 sequence is escaped on its own, with capital hex digits.
  EXPECT_EQ(url_percent_encode("\xC3\xA4"), "%C3%A4");
  EXPECT_EQ(url_percent_encode("a b\n:"), "a%20b%0A%3A");
  EXPECT_EQ(url_percent_encode("x@y", "@"), "x@y");
  EXPECT_EQ(url_percent_encode("x@y"), "x%40y");
}

}  // namespace
}  // namespace kst
