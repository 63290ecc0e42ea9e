#pragma once
// The verdicts of a LAN pairing attempt as the pages read them: the seven codes of the error
// record's `pairing` member, the sentence shown for each, and how a failure chain is sorted into one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error_kind.hpp"
#include "core/base/result.hpp"
#include "desktop/commands/cmd_error.hpp"

namespace kst::desktop::commands {

enum class PairCode : std::uint8_t {
  kWrongCode,       // mistyped; tries remain
  kCodeBurned,      // too many wrong tries
  kCodeExpired,     // timed out
  kCodeRejected,    // the other device did not accept it
  kUnconfirmed,     // the key went out but was never confirmed
  kConnectionLost,  // dropped with no verdict
  kNotAccepted,     // no more precise verdict
};

struct PairCategory {
  PairCode code = PairCode::kNotAccepted;
  std::uint32_t attempts_left = 0;  // only for kWrongCode
  friend bool operator==(const PairCategory&, const PairCategory&) = default;
};

// "pair_wrong_code" ... "pair_not_accepted".
std::string_view pair_code_word(PairCode code);
// The sentence the user reads; the tries left count only for a wrong code.
std::string pair_code_user_text(PairCode code, std::uint32_t attempts_left);
// Burned and expired codes are dead; every other verdict may be tried again.
inline bool pair_code_retryable(PairCode code) {
  return code != PairCode::kCodeBurned && code != PairCode::kCodeExpired;
}

// The chain's core error decides: the pairing failures give their own code (a mismatch with its
// tries left), an I/O failure or any other network-kind failure gives `default_code`, anything
// else none. Without a core error, an operating-system I/O failure gives `default_code`.
std::optional<PairCategory> error_category(const Error& err, PairCode default_code);

// For the thread that accepts a pairing: the code's sentence and the code, or the vault sentence
// of the failure and no code.
struct PairVerdict {
  std::string sentence;
  std::optional<PairCategory> code;
};
PairVerdict pairing_failure_verdict(const Error& err);

// The record of a pairing verdict: its sentence, an empty detail, the code's word.
CmdError command_error_pairing(std::string_view context, ErrorKind kind, PairCategory category);

// Adding a device whose short code does not match its key.
Error pair_code_mismatch_error();

}  // namespace kst::desktop::commands
