/*
 * Pins the code, the sentence and the retryable flag that the joining side gets for a pairing
 * verdict. A table feeds verdicts straight to pair_outcome_to_error; a last check starts from a
 * wrapped core error, classifies it with error_category and compares the encoded JSON, so the
 * whole path from error to payload is covered.
 */
#include "desktop/pairing/pairing_outcome.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::pairing {
namespace {

using commands::PairCategory;
using commands::PairCode;

TEST(PairingOutcome, EveryVerdictAsTheJoinersPayload) {
  // The number beside the code matters for kWrongCode, where it picks the wording: 4 and 2 give
  // "more tries", 1 gives "One more try". Only the burned and expired verdicts are not retryable,
  // as both need a fresh code.
  const struct {
    PairCategory outcome;
    PairingFailure payload;
  } cases[] = {
      {{PairCode::kWrongCode, 4},
       {"pair_wrong_code", "That code did not match. 4 more tries before you need a fresh code.", true}},
      {{PairCode::kWrongCode, 2},
       {"pair_wrong_code", "That code did not match. 2 more tries before you need a fresh code.", true}},
      {{PairCode::kWrongCode, 1},
       {"pair_wrong_code", "That code did not match. One more try before you need a fresh code.", true}},
      {{PairCode::kCodeBurned, 0},
       {"pair_code_burned",
        "That code has had too many wrong tries and no longer works. Start again on the other device to get a fresh "
        "code.",
        false}},
      {{PairCode::kCodeExpired, 0},
       {"pair_code_expired", "That code timed out. Start again on the other device to get a fresh code.", false}},
      {{PairCode::kCodeRejected, 0},
       {"pair_code_rejected",
        "The other device did not accept that code. Check the code on its screen and type it again.", true}},
      {{PairCode::kUnconfirmed, 0},
       {"pair_unconfirmed",
        "The other device may have joined already. Check it, and if it has not, use the same code again.", true}},
      {{PairCode::kConnectionLost, 0},
       {"pair_connection_lost", "The connection to the other device was lost. Try again.", true}},
      {{PairCode::kNotAccepted, 0},
       {"pair_not_accepted",
        "That code was not accepted. Check the code on the other device and try again -- after five wrong tries it "
        "stops working and you will need a fresh one.",
        true}},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_outcome_to_error(c.outcome), c.payload) << c.payload.message;

  // A wrapped mismatch with 2 tries left, as the joiner's confirm command classifies it.
  const Error chain = core_error(CoreError::pairing_code_mismatch(2)).context("confirming the code");
  EXPECT_EQ(
      json::record_encode(pair_outcome_to_error(*commands::error_category(chain, commands::PairCode::kNotAccepted))),
      R"({"code":"pair_wrong_code","message":"That code did not match. 2 more tries before you need a fresh )"
      R"(code.","retryable":true})");
}

}  // namespace
}  // namespace kst::desktop::pairing
