/*
 * Pins how a pairing failure reaches the page. command_error_pairing turns a category, meaning a
 * code plus the tries left, into a word, a sentence and a retry flag. Before that, error_category
 * picks the category out of an error, falling back to a default the caller names.
 * pairing_failure_verdict joins both steps for the accepting side, giving an optional code and a
 * sentence.
 */
#include "desktop/commands/pairing_errors.hpp"

#include <gtest/gtest.h>

#include "core/error/core_error.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::commands {
namespace {

TEST(PairingErrors, EachCodeHasItsWordSentenceAndRetryAnswer) {
  struct Case {
    PairCode code;
    // Tries left; it shapes the sentence of kWrongCode alone, and the other rows pass 0.
    std::uint32_t left;
    const char* word;
    const char* sentence;
    bool retryable;
  };
  // The count selects the wording: 1 gives "One more try", while 3 gives "3 more tries". Only the
  // burned and expired codes refuse a retry, as both sentences ask for a fresh code.
  const Case kCases[] = {
      {PairCode::kWrongCode, 1, "pair_wrong_code",
       "That code did not match. One more try before you need a fresh code.", true},
      {PairCode::kWrongCode, 3, "pair_wrong_code",
       "That code did not match. 3 more tries before you need a fresh code.", true},
      {PairCode::kCodeBurned, 0, "pair_code_burned",
       "That code has had too many wrong tries and no longer works. Start again on the other device to get a fresh "
       "code.",
       false},
      {PairCode::kCodeExpired, 0, "pair_code_expired",
       "That code timed out. Start again on the other device to get a fresh code.", false},
      {PairCode::kCodeRejected, 0, "pair_code_rejected",
       "The other device did not accept that code. Check the code on its screen and type it again.", true},
      {PairCode::kUnconfirmed, 0, "pair_unconfirmed",
       "The other device may have joined already. Check it, and if it has not, use the same code again.", true},
      {PairCode::kConnectionLost, 0, "pair_connection_lost", "The connection to the other device was lost. Try again.",
       true},
      {PairCode::kNotAccepted, 0, "pair_not_accepted",
       "That code was not accepted. Check the code on the other device and try again -- after five wrong tries it "
       "stops working and you will need a fresh one.",
       true},
  };
  for (const Case& c : kCases) {
    // Each row passes kNetwork, yet the retry flag differs between rows, so it follows the pairing
    // code and not the error kind. The kind itself comes back unchanged.
    const CmdError e = command_error_pairing("lan_approve_deliver_cmd", ErrorKind::kNetwork, {c.code, c.left});
    EXPECT_EQ(e.pairing, std::optional<std::string>(c.word));
    EXPECT_EQ(e.message, c.sentence);
    EXPECT_EQ(e.detail, "");
    EXPECT_EQ(e.retryable, c.retryable) << c.word;
    EXPECT_EQ(e.kind, ErrorKind::kNetwork);
  }
  // The encoded form is compared as one string, which fixes key order as well as content: context,
  // detail, kind, message, pairing, retryable. The empty detail is still written as a key.
  EXPECT_EQ(
      json::record_encode(
          command_error_pairing("lan_join_confirm_cmd", ErrorKind::kValidation, {PairCode::kCodeExpired, 0})),
      R"({"context":"lan_join_confirm_cmd","detail":"","kind":"validation","message":"That code timed out. )"
      R"(Start again on the other device to get a fresh code.","pairing":"pair_code_expired","retryable":false})");
}

TEST(PairingErrors, AChainIsSortedByItsCoreError) {
  struct Case {
    const char* what;
    Error err;
    // The category expected when the caller's default is kNotAccepted; nullopt means that even the
    // default must not be applied.
    std::optional<PairCategory> with_default_6;
  };
  const PairCategory kDefault{PairCode::kNotAccepted};
  // Three outcomes are covered. Pairing errors keep their own category, also under an added
  // context, and the mismatch carries its 2 remaining tries along. I/O and transport failures take
  // the caller's default, whether or not they are wrapped as a core error. Decrypt and plain
  // errors get no category.
  const Case kCases[] = {
      {"mismatch", core_error(CoreError::pairing_code_mismatch(2)).context("pairing"),
       PairCategory{PairCode::kWrongCode, 2}},
      {"burned", core_error(CoreError::plain(CoreErrorCode::kPairingBurned)), PairCategory{PairCode::kCodeBurned}},
      {"expired", core_error(CoreError::plain(CoreErrorCode::kPairingExpired)), PairCategory{PairCode::kCodeExpired}},
      {"confirm", core_error(CoreError::plain(CoreErrorCode::kPairingConfirmFailed)),
       PairCategory{PairCode::kCodeRejected}},
      {"unconfirmed", core_error(CoreError::plain(CoreErrorCode::kPairingUnconfirmed)),
       PairCategory{PairCode::kUnconfirmed}},
      {"io", core_error(CoreError::from_errno(ECONNRESET)), kDefault},
      {"transport", core_error(CoreError::transport("no route")), kDefault},
      {"decrypt (internal)", core_error(CoreError::plain(CoreErrorCode::kDecrypt)), std::nullopt},
      {"bare io", Error::of(io_failure_from_errno(ETIMEDOUT), "timed out"), kDefault},
      {"plain", Error("something else"), std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(error_category(c.err, PairCode::kNotAccepted), c.with_default_6) << c.what;
  }
  // The accepting side's verdict: the connection-lost default, or the vault sentence without a code.
  const PairVerdict lost = pairing_failure_verdict(core_error(CoreError::transport("gone")));
  // A transport error takes kConnectionLost here, whereas the table above gave it kNotAccepted:
  // the default belongs to the caller, not to the error.
  EXPECT_EQ(lost.code, (PairCategory{PairCode::kConnectionLost}));
  EXPECT_EQ(lost.sentence, "The connection to the other device was lost. Try again.");
  const PairVerdict none = pairing_failure_verdict(core_error(CoreError::plain(CoreErrorCode::kNotTrustedDevice)));
  // With no category, the sentence must still be filled in, so a reader of the verdict has to test
  // the code before using it.
  EXPECT_FALSE(none.code);
  EXPECT_EQ(none.sentence, "This device has not been approved yet. Add it from a Kestralon device that already works.");
}

}  // namespace
}  // namespace kst::desktop::commands
