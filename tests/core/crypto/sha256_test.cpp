/*
 * Runs NIST's short and long SHA-256 messages through the one-shot function, checked against the
 * listed digest, and through the streaming class, checked against the one-shot result.
 */
#include "core/crypto/sha256.hpp"

#include <gtest/gtest.h>

#include "tests/support/vectors.hpp"

namespace kst::crypto {
namespace {

TEST(Sha256, NistShortAndLongMessages) {
  for (const char* name : {"hashes/SHA2/SHA256ShortMsg.rsp", "hashes/SHA2/SHA256LongMsg.rsp"}) {
    const auto file = test::kPythonVectors / name;
    KST_NEED_VECTORS(file);
    const auto records = test::read_vector_records(file);
    ASSERT_GT(records.size(), 60u);
    for (const auto& r : records) {
      Bytes msg = r.hex("Msg");
      // Len counts bits, so 8 keeps one byte and 0 empties the message.
      msg.resize(std::stoul(r.text("Len")) / 8);  // "Len = 0" comes with "Msg = 00"
      const Bytes md = r.hex("MD");
      const Bytes32 one_shot = core_sha256(msg);
      EXPECT_EQ(Bytes(one_shot.begin(), one_shot.end()), md) << r.text("Len");

      crypto::Sha256 streaming;
      // A one-byte message splits into 0 and 1, so an empty update is covered too.
      const std::size_t half = msg.size() / 2;
      streaming.update(ByteView(msg).first(half)).update(ByteView(msg).subspan(half));
      EXPECT_EQ(streaming.finish(), one_shot);
      EXPECT_EQ(streaming.update(msg).finish(), one_shot) << "finish starts the digest over";
    }
  }
}

}  // namespace
}  // namespace kst::crypto
