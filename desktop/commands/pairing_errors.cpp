/*
 * Sorts pairing failures into categories and gives each category its code word and its user
 * sentence. pairing_failure_verdict classifies an Error through error_category and falls back to
 * the vault sentence when no category fits, while command_error_pairing starts from a category the
 * caller already has. No state is kept between calls.
 */
#include "desktop/commands/pairing_errors.hpp"

#include <fmt/format.h>

#include "core/error/core_error.hpp"
#include "desktop/commands/command_errors.hpp"

namespace kst::desktop::commands {

std::string_view pair_code_word(PairCode code) {
  switch (code) {
    case PairCode::kWrongCode:
      return kPairWrongCode;
    case PairCode::kCodeBurned:
      return kPairCodeBurned;
    case PairCode::kCodeExpired:
      return kPairCodeExpired;
    case PairCode::kCodeRejected:
      return kPairCodeRejected;
    case PairCode::kUnconfirmed:
      return kPairUnconfirmed;
    case PairCode::kConnectionLost:
      return kPairConnectionLost;
    // Leaves the switch for the return below, which also serves a value outside the enumerators.
    // Without a default label, compilers can warn when a new code is not handled here.
    case PairCode::kNotAccepted:
      break;
  }
  return kPairNotAccepted;
}

std::string pair_code_user_text(PairCode code, std::uint32_t attempts_left) {
  switch (code) {
    case PairCode::kWrongCode:
      // The count matters only for a wrong code: 1 takes this singular sentence, 3 gives "3 more
      // tries". The other codes ignore attempts_left.
      if (attempts_left == 1) return "That code did not match. One more try before you need a fresh code.";
      return fmt::format("That code did not match. {} more tries before you need a fresh code.", attempts_left);
    case PairCode::kCodeBurned:
      return "That code has had too many wrong tries and no longer works. Start again on the other device to get a "
             "fresh code.";
    case PairCode::kCodeExpired:
      return "That code timed out. Start again on the other device to get a fresh code.";
    case PairCode::kCodeRejected:
      return "The other device did not accept that code. Check the code on its screen and type it again.";
    case PairCode::kUnconfirmed:
      return "The other device may have joined already. Check it, and if it has not, use the same code again.";
    case PairCode::kConnectionLost:
      return "The connection to the other device was lost. Try again.";
    case PairCode::kNotAccepted:
      break;
  }
  return "That code was not accepted. Check the code on the other device and try again -- after five wrong tries it "
         "stops working and you will need a fresh one.";
}

std::optional<PairCategory> error_category(const Error& err, PairCode default_code) {
  if (const CoreError* core = as_core_error(err)) {
    switch (core->code) {
      case CoreErrorCode::kPairingCodeMismatch:
        // For a mismatch, num is taken as the tries left, so a core error with num 1 ends in the
        // "One more try" sentence.
        return PairCategory{PairCode::kWrongCode, static_cast<std::uint32_t>(core->num)};
      case CoreErrorCode::kPairingBurned:
        return PairCategory{PairCode::kCodeBurned};
      case CoreErrorCode::kPairingExpired:
        return PairCategory{PairCode::kCodeExpired};
      case CoreErrorCode::kPairingConfirmFailed:
        return PairCategory{PairCode::kCodeRejected};
      case CoreErrorCode::kPairingUnconfirmed:
        return PairCategory{PairCode::kUnconfirmed};
      case CoreErrorCode::kIo:
        // An I/O failure tells nothing about the code itself, so the caller decides through
        // default_code what it means at its step. Other core errors of network kind are treated
        // alike just below.
        return PairCategory{default_code};
      default:
        if (core_error_kind(*core) == ErrorKind::kNetwork) return PairCategory{default_code};
        return std::nullopt;
    }
  }
  // Reached only when the chain holds no core error, since every case above returns. A core error
  // therefore takes precedence over an IoFailure in the same chain.
  if (err.is<IoFailure>()) return PairCategory{default_code};
  return std::nullopt;
}

PairVerdict pairing_failure_verdict(const Error& err) {
  // With this default, a bare IoFailure reads "The connection to the other device was lost. Try
  // again."
  if (auto c = error_category(err, PairCode::kConnectionLost))
    return {pair_code_user_text(c->code, c->attempts_left), c};
  // The empty category tells the caller that the text is not about a pairing code.
  return {vault_error_user_text(err), std::nullopt};
}

CmdError command_error_pairing(std::string_view context, ErrorKind kind, PairCategory category) {
  CmdError out;
  out.context = std::string(context);
  out.kind = kind;
  out.message = pair_code_user_text(category.code, category.attempts_left);
  // Retrying depends on the pairing code, not on the kind passed in.
  out.retryable = pair_code_retryable(category.code);
  // command_error_log compares this word with kPairWrongCode to recognise a mistyped code, so both
  // must come from the same constant.
  out.pairing = std::string(pair_code_word(category.code));
  return out;
}

Error pair_code_mismatch_error() {
  return Error(
      "That code does not match this device's key -- do not add it. Re-check the code shown on the new device.");
}

}  // namespace kst::desktop::commands
