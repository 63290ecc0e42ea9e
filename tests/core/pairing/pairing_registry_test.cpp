#include "core/pairing/pairing_registry.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/error/core_error.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/testing/random_override.hpp"

namespace kst::pairing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string failure(const Error& e) {
  const CoreError* c = as_core_error(e);
  return c ? std::string(core_error_code_name(c->code)) + ": " + e.message() : e.message();
}
template <class T>
std::string failure(const Result<T>& r) {
  return r.ok() ? std::string("(ok)") : failure(r.error());
}

struct RegistryTest : ::testing::Test {
  ManualClock clock;
  PairingRegistry registry{clock};
  std::string make_code() {
    auto created = lan_pair_code_create(registry);
    EXPECT_TRUE(created.ok());
    return created->id;
  }
};

TEST(PairCodeGenerate, SkipsHighBytesSoEveryDigitIsEquallyLikely) {
  // 250..255 are skipped; each digit value comes from exactly 25 byte values.
  const std::uint8_t first[16] = {250, 255, 0, 9, 10, 249, 251, 123, 252, 44, 253, 254, 5, 250, 250, 250};
  const std::uint8_t second[16] = {77, 88, 99, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  int call = 0;
  set_random_source_for_tests([&](std::span<std::uint8_t> out) -> Status {
    std::memcpy(out.data(), call++ == 0 ? first : second, out.size());
    return {};
  });
  auto code = pair_code_generate();
  set_random_source_for_tests({});
  ASSERT_TRUE(code.ok());
  // From the first draw: 0 9 10 249 123 44 5 -> 0,9,0,9,3,4,5; then 77 from the second.
  EXPECT_EQ(as_text(code->view()), "0909-3457");
  EXPECT_EQ(call, 2);

  set_random_source_for_tests([](std::span<std::uint8_t>) -> Status { return Error("no entropy"); });
  auto failed = pair_code_generate();
  set_random_source_for_tests({});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(as_core_error(failed.error())->code, CoreErrorCode::kRandom);

  auto real = pair_code_generate();
  ASSERT_TRUE(real.ok());
  const std::string_view text = as_text(real->view());
  ASSERT_EQ(text.size(), 9u);
  EXPECT_EQ(text[4], '-');
}

TEST_F(RegistryTest, WrongCodesCountDownThenBurn) {
  const std::string id = make_code();
  for (std::uint32_t left : {4u, 3u, 2u, 1u}) {
    auto claim = pair_attempt_start(registry, id, "att001");
    ASSERT_TRUE(claim.ok()) << failure(claim);
    const Error e = pair_wrong_code(registry, id, "att001");
    pair_attempt_release(registry, id);
    const CoreError* c = as_core_error(e);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->code, CoreErrorCode::kPairingCodeMismatch);
    EXPECT_EQ(c->num, left);
    EXPECT_EQ(pair_code_status(registry, id), (PairCodeStatus{180, left}));
  }
  EXPECT_EQ(failure(pair_wrong_code(registry, id, "att001")),
            "PairingBurned: " + core_error_fmt(CoreError::plain(CoreErrorCode::kPairingBurned)));
  EXPECT_EQ(pair_code_status(registry, id), std::nullopt);
  EXPECT_EQ(failure(pair_attempt_start(registry, id, "att002")).substr(0, 14), "PairingBurned:");
  EXPECT_EQ(failure(pair_wrong_code(registry, id, "att002")).substr(0, 14), "PairingBurned:");
  EXPECT_TRUE(registry.codes().lock()->at(id).code.empty()) << "a burned code is wiped";
  clock.advance(seconds(781));
  EXPECT_EQ(failure(pair_attempt_start(registry, id, "att003")), "NotFound: entry not found: pairing code");
}

TEST_F(RegistryTest, OneAttemptAtATimePerCode) {
  const std::string id = make_code(), other = make_code();
  auto first = pair_attempt_start(registry, id, "a1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(failure(pair_attempt_start(registry, id, "a2")),
            "LanProtocol: lan protocol error: a pairing attempt is already running for this code");
  EXPECT_TRUE(pair_attempt_start(registry, other, "a3").ok()) << "codes are independent";
  EXPECT_TRUE(pair_code_check_expiry(registry, id, "a1").ok()) << "checking does not claim";
  { PairAttemptClaim release(registry, id); }
  auto again = pair_attempt_start(registry, id, "a4");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(as_text(again->code.view()), as_text(first->code.view()));
}

TEST_F(RegistryTest, LifetimeEdges) {
  const std::string id = make_code();
  clock.advance(milliseconds(179'500));
  EXPECT_EQ(pair_code_status(registry, id), (PairCodeStatus{0, 5}));
  auto claim = pair_attempt_start(registry, id, "a1");
  ASSERT_TRUE(claim.ok());
  EXPECT_EQ(claim->time_left, milliseconds(500));
  pair_attempt_release(registry, id);
  clock.advance(milliseconds(500));
  EXPECT_EQ(failure(pair_attempt_start(registry, id, "a2")).substr(0, 15), "PairingExpired:");
  EXPECT_EQ(registry.codes().lock()->at(id).state, PairingCodeState::kExpired);
  EXPECT_TRUE(registry.codes().lock()->at(id).code.empty());
  EXPECT_EQ(failure(pair_wrong_code(registry, id, "a2")).substr(0, 15), "PairingExpired:");

  // The sweep: exactly 180 s is not yet expired, just past it is.
  const std::string swept = make_code();
  clock.advance(seconds(180));
  EXPECT_EQ(registry.codes().lock()->at(swept).state, PairingCodeState::kLive);
  EXPECT_EQ(pair_code_status(registry, swept), (PairCodeStatus{0, 5}));
  clock.advance(milliseconds(1));
  EXPECT_EQ(pair_code_status(registry, swept), std::nullopt);
  EXPECT_EQ(registry.codes().lock()->at(swept).state, PairingCodeState::kExpired);
}

TEST_F(RegistryTest, SpentAndRetiredCodesAreNotFound) {
  const std::string used = make_code(), cancelled = make_code();
  pair_attempt_finish(registry, used, "a1");
  pair_code_retire(registry, cancelled);
  for (const auto& id : {used, cancelled}) {
    EXPECT_EQ(failure(pair_attempt_start(registry, id, "a2")), "NotFound: entry not found: pairing code");
    EXPECT_EQ(failure(pair_code_check_expiry(registry, id, "a2")), "NotFound: entry not found: pairing code");
    EXPECT_EQ(failure(pair_wrong_code(registry, id, "a2")), "NotFound: entry not found: pairing code");
    EXPECT_TRUE(registry.codes().lock()->at(id).code.empty());
  }
  pair_attempt_finish(registry, "nope", "a3");  // unknown ids change nothing
  pair_code_retire(registry, "nope");
  EXPECT_EQ(registry.codes().lock()->size(), 2u);
}

TEST(PairingLabels, AttemptIdsAndLabels) {
  auto id = pairing_attempt_id_new();
  ASSERT_TRUE(id.ok());
  ASSERT_EQ(id->size(), 6u);
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(text_first6("1b2-c3_d4e5f6"), "1b2c3d");
  EXPECT_EQ(keep_ascii_alnum("a-b", 6), "ab");
  EXPECT_EQ(keep_ascii_alnum("abc", 0), "");
}

}  // namespace
}  // namespace kst::pairing
