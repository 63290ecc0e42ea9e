/*
 * Checks that successive draws from three random byte helpers differ, and that when the source
 * fails each returns a typed crypto error carrying the system's text.
 */
#include "core/crypto/random.hpp"

#include <gtest/gtest.h>

#include "core/crypto/crypto_error.hpp"
#include "core/testing/random_override.hpp"

namespace kst::crypto {
namespace {

TEST(Random, GivesFreshBytesInEachSize) {
  auto a = random_nonce24(), b = random_nonce24();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  auto c = random_bytes16(), d = random_bytes16();
  ASSERT_TRUE(c.ok() && d.ok());
  EXPECT_NE(*c, *d);
  auto e = random_bytes12(), g = random_bytes12();
  ASSERT_TRUE(e.ok() && g.ok());
  EXPECT_NE(*e, *g);
}

TEST(Random, AFailingSourceIsTheRandomFailureWithTheSystemText) {
  set_random_source_for_tests(
      [](std::span<std::uint8_t>) -> Status { return Error("random source failed: Function not implemented"); });
  auto r16 = random_bytes16();
  auto r24 = random_nonce24();
  auto r12 = random_bytes12();
  // The override goes away before any assertion runs, because a failing ASSERT returns early and
  // would leave later tests with the failing source.
  set_random_source_for_tests({});
  for (const Error* e : {&r16.error(), &r24.error(), &r12.error()}) {
    // The source's own prefix is replaced and the text after it kept.
    EXPECT_EQ(e->message(), "could not get randomness: Function not implemented");
    ASSERT_NE(crypto_error_of(*e), nullptr);
    EXPECT_EQ(crypto_error_of(*e)->failure, CryptoFailure::kRandom);
    EXPECT_EQ(crypto_error_of(*e)->detail, "Function not implemented");
  }
}

}  // namespace
}  // namespace kst::crypto
