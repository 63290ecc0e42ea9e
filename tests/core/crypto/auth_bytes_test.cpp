/*
 * Pins the byte layout of canonical_auth_bytes: the bare label, each field behind its length, then
 * the integers, with lengths and integers as 8 little-endian bytes.
 */
#include "core/crypto/auth_bytes.hpp"

#include <gtest/gtest.h>

#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

TEST(AuthBytes, LabelThenLengthPrefixedFieldsThenIntegers) {
  // One empty field is not the same as no field: it still adds a length of zero, so the total is
  // 27 + 8 + 8 = 43.
  const Bytes empty_first = canonical_auth_bytes("kestralon/v1/lan-file-offer", {ByteView{}}, {5});
  ASSERT_EQ(empty_first.size(), 27u + 8 + 8);
  EXPECT_EQ(as_text(ByteView(empty_first).first(27)), "kestralon/v1/lan-file-offer");
  EXPECT_EQ(Bytes(empty_first.begin() + 27, empty_first.begin() + 35), Bytes(8, 0));
  EXPECT_EQ(Bytes(empty_first.end() - 8, empty_first.end()), test::unhex("0500000000000000"));

  const Bytes two = canonical_auth_bytes("L", {as_bytes("ab"), as_bytes("\xff")}, {0x0102030405060708ull, 0});
  EXPECT_EQ(two, test::unhex("4c"
                             "0200000000000000"
                             "6162"
                             "0100000000000000"
                             "ff"
                             "0807060504030201"
                             "0000000000000000"));
}

}  // namespace
}  // namespace kst::crypto
