#pragma once
// The one strength policy for the account password and the vault's recovery passphrase. The
// composition rules are the server's own for account passwords, so the sentence shown before
// sending matches what the server would answer. Lengths count UTF-8 bytes; the character classes are
// ASCII classes tested byte by byte.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kst::format {

// The first rule a password breaks, in the order they are checked (codes 0..6).
enum class PasswordProblem : std::uint8_t {
  TooShort,     // fewer than 10 bytes
  TooLong,      // more than 200 bytes
  NoLowercase,  // no byte a-z
  NoUppercase,  // no byte A-Z
  NoDigit,      // no byte 0-9
  NoSymbol,     // no byte outside A-Z, a-z, 0-9 (a space or any non-ASCII byte counts as one)
  Predictable,  // password_predictability
};

inline constexpr std::size_t kPasswordMinBytes = 10;
inline constexpr std::size_t kPasswordMaxBytes = 200;

// None when the password is acceptable.
std::optional<PasswordProblem> password_policy_check(std::string_view password);

// The sentence shown to the user for a problem ("Add a number.").
std::string_view password_problem_sentence(PasswordProblem problem);

// True when the password is common or follows a guessable pattern: a common password (after
// undoing look-alike characters), a year with few letters around it, a keyboard or alphabet run of
// four, four identical bytes, or a short block repeated.
bool password_predictability(std::string_view password);

// Same length; ASCII upper case lowered, then ! 1 -> i, $ 5 -> s, 0 -> o, 3 -> e, 4 @ -> a, 7 -> t,
// 8 -> b, | -> l. Other bytes are copied.
std::string password_lookalike_normalise(std::string_view password);

// The common-password table as it is compared: every entry in normalised form.
std::span<const std::string> password_common_list();

}  // namespace kst::format
