/*
 * Pins the JSON form of a file manifest in both directions. The first test compares the encoded
 * text exactly, including key order, and reads it back; the second feeds hand-written text to the
 * decoder and checks what it accepts or the error it reports.
 */
#include "core/filesend/manifest.hpp"

#include <gtest/gtest.h>

#include "tests/support/decode_table.hpp"

namespace kst::filesend {
namespace {

using test::kDecodes;

// Builds a JSON array of n equal integers without spaces: numbers(3, 7) gives [7,7,7].
std::string numbers(std::size_t n, int value) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(value);
  return s + "]";
}

TEST(Manifest, WritesByteArraysAndNullChunkHashes) {
  Manifest m;
  m.filename = "a.png";
  m.mime = "image/png";
  m.size = 10;
  m.plaintext_hash.fill(7);
  m.nonce_prefix.fill(1);
  const std::string text = json::record_encode(m);
  EXPECT_EQ(text, R"({"filename":"a.png","mime":"image/png","size":10,"plaintext_hash":)" + numbers(32, 7) +
                      R"(,"nonce_prefix":)" + numbers(12, 1) + R"(,"chunk_hashes":null})");
  auto back = json::record_decode<Manifest>(text);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, m);

  m.chunk_hashes = std::vector<Sha256Digest>{Sha256Digest{}, Sha256Digest{}};
  auto again = json::record_decode<Manifest>(json::record_encode(m));
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, m);
}

TEST(Manifest, ReadBack) {
  // The object is left open here so that each case can add its own fields and closing brace.
  const std::string head = R"({"filename":"f","mime":"m","size":1,"plaintext_hash":)" + numbers(32, 0);
  // The first case shows that an unknown key is skipped and chunk_hashes may be absent, while the
  // last shows nonce_prefix may not. A short array is reported by its length, but a thirteenth
  // element reads as trailing characters. 256 is one past the largest u8.
  const test::DecodeCase cases[] = {
      {head + R"(,"nonce_prefix":)" + numbers(12, 0) + R"(,"newer":{"k":[1]}})", kDecodes},
      {head + R"(,"nonce_prefix":)" + numbers(11, 0) + "}", "invalid length 11, expected an array of length 12"},
      {head + R"(,"nonce_prefix":)" + numbers(13, 0) + "}", "trailing characters"},
      {head + R"(,"nonce_prefix":)" + numbers(12, 256) + "}", "invalid value: integer `256`, expected u8"},
      {head + R"(,"nonce_prefix":)" + numbers(12, 0) + R"(,"chunk_hashes":[[1]]})",
       "invalid length 1, expected an array of length 32"},
      {head + "}", "missing field `nonce_prefix`"},
  };
  test::expect_decode_texts<Manifest>(cases);
}

}  // namespace
}  // namespace kst::filesend
