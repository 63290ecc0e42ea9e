/*
 * Tests HMAC-SHA256 in its one-shot, streaming and verifying forms. The published vectors fix the
 * one-shot result, which then serves as the reference for the other two.
 */
#include "core/crypto/hmac_sha256.hpp"

#include <gtest/gtest.h>

#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

TEST(HmacSha256, PublishedVectors) {
  const auto file = test::kPythonVectors / "HMAC/rfc-4231-sha256.txt";
  KST_NEED_VECTORS(file);
  const auto records = test::read_vector_records(file);
  ASSERT_GE(records.size(), 6u);
  for (const auto& r : records) {
    const Bytes key = r.hex("Key"), msg = r.hex("Msg"), md = r.hex("MD");
    const Bytes32 tag = hmac_sha256(key, msg);
    EXPECT_EQ(Bytes(tag.begin(), tag.end()), md);
    EXPECT_TRUE(hmac_sha256_verify(key, msg, md));
  }
}

TEST(HmacSha256, StreamingAndCopiedStatesAgreeWithOneShot) {
  const Bytes key = to_bytes("a key"), msg = to_bytes("the message, fed in three pieces");
  HmacSha256 h(key);
  h.update(ByteView(msg).first(3));
  // The copy has taken in 3 bytes and goes its own way from here. The original continues with 10
  // and 19 bytes, the copy with the remaining 29 at once.
  HmacSha256 branch = h;  // resumes from the same point
  h.update(ByteView(msg).subspan(3, 10)).update(ByteView(msg).subspan(13));
  branch.update(ByteView(msg).subspan(3));
  const Bytes32 expected = hmac_sha256(key, msg);
  EXPECT_EQ(h.finish(), expected);
  EXPECT_TRUE(branch.finish_and_verify(expected));
}

TEST(HmacSha256, TagsOfTheWrongLengthOrContentNeverVerify) {
  const Bytes key(32, 1), msg = to_bytes("m");
  const Bytes32 tag = hmac_sha256(key, msg);
  Bytes changed(tag.begin(), tag.end());
  changed[31] ^= 1;
  Bytes longer(tag.begin(), tag.end());
  longer.push_back(0);
  // The 31-byte tag is a correct prefix and the 33-byte one starts with the full tag, so the
  // length has to match as well as the content.
  for (const Bytes& bad : {Bytes{}, Bytes(tag.begin(), tag.begin() + 31), longer, changed}) {
    EXPECT_FALSE(hmac_sha256_verify(key, msg, bad)) << bad.size();
  }
}

}  // namespace
}  // namespace kst::crypto
