#include "core/base/secret.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

TEST(Secret, ConstantTimeEqualHonoursLength) {
  const Bytes a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 4}, d = {1, 2};
  EXPECT_TRUE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, c));
  EXPECT_FALSE(constant_time_equal(a, d));
  EXPECT_TRUE(constant_time_equal(Bytes{}, Bytes{}));
}

TEST(Secret, SecretBytesMovesCopiesExplicitlyAndResizes) {
  SecretBytes s(to_bytes("key material"));
  SecretBytes t = std::move(s);
  EXPECT_TRUE(s.empty());  // NOLINT: moved-from is defined empty
  EXPECT_EQ(as_text(t.view()), "key material");
  SecretBytes u = t.clone();
  EXPECT_TRUE(u == t);
  u.resize(3);
  EXPECT_EQ(as_text(u.view()), "key");
  u.clear();
  EXPECT_TRUE(u.empty());
}

TEST(Secret, WipeEmptiesStringsAndVectors) {
  std::string pw = "hunter2";
  secure_wipe(pw);
  EXPECT_TRUE(pw.empty());
  Bytes k = {9, 9, 9};
  secure_wipe(k);
  EXPECT_TRUE(k.empty());
  SecretArray<4> arr(Bytes{1, 2, 3, 4});
  EXPECT_EQ(arr.bytes[3], 4);
}

}  // namespace
}  // namespace kst
