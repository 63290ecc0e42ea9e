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

// Bytes past the current length (left by a shrink) were secret too: the whole buffer is wiped.
// The buffers are read through their own pointers, which clear() keeps.
TEST(Secret, WipeCoversTheWholeCapacity) {
  std::string pw(64, 's');
  pw.resize(3);
  const char* text = pw.data();
  const std::size_t text_cap = pw.capacity();
  secure_wipe(pw);
  EXPECT_EQ(pw.data(), text);
  for (std::size_t i = 0; i < text_cap; ++i) ASSERT_EQ(text[i], '\0') << "byte " << i;

  Bytes key(48, 0xAB);
  key.resize(2);
  const std::uint8_t* bytes = key.data();
  const std::size_t bytes_cap = key.capacity();
  secure_wipe(key);
  EXPECT_EQ(key.data(), bytes);
  for (std::size_t i = 0; i < bytes_cap; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
}  // namespace kst
