/*
 * Judges a new password and words the reason for a refusal. password_policy_check tests length,
 * then character classes, and only then asks password_predictability, which compares the password
 * with a table of common ones and looks for simple patterns. Both the password and the table pass
 * through password_lookalike_normalise, so a change to its substitutions applies to both sides at
 * once. The pattern tests work on text that still has its digits, since normalising turns many of
 * them into letters.
 */
#include "core/format/password_policy.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/base/secret.hpp"

namespace kst::format {

namespace {

// These tests ignore the locale, and bytes from 0x80 up fall outside all three ranges whether char
// is signed or not.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// Common weak passwords as people type them. They are compared against the normalised password, so
// they are kept normalised as well (password_common_list): typed as is, an entry with a digit that
// the normaliser replaces ("123456", "password1") could never match.
constexpr std::array<std::string_view, 72> kCommonTyped = {
    // the word itself and its digit variants
    "password",
    "password1",
    "password12",
    "password123",
    "password2",
    "pass1234",
    "passwd",
    // digit runs and repetitions
    "12345",
    "123456",
    "1234567",
    "12345678",
    "123456789",
    "1234567890",
    "11111",
    "111111",
    "000000",
    "654321",
    "987654321",
    "123123",
    "112233",
    "666666",
    "888888",
    "159753",
    // keyboard rows, alone and with digits
    "qwerty",
    "qwertyuiop",
    "asdfgh",
    "asdfghjkl",
    "zxcvbn",
    "zxcvbnm",
    "qwerty123",
    "qwerty1",
    "asdf1234",
    "zxcvbnm1",
    "qazwsx",
    "1qaz2wsx",
    // common words and names
    "iloveyou",
    "sunshine",
    "princess",
    "welcome",
    "letmein",
    "monkey",
    "dragon",
    "master",
    "shadow",
    "freedom",
    "whatever",
    "trustno1",
    "secret",
    "admin",
    "login",
    "hello",
    "summer",
    "michael",
    "jessica",
    "ashley",
    "jennifer",
    "charlie",
    // sport, games and films
    "football",
    "baseball",
    "soccer",
    "hockey",
    "superman",
    "batman",
    "starwars",
    "pokemon",
    "minecraft",
    // the word in other languages
    "passwort",
    "motdepasse",
    "contrasena",
    "senha",
    // this program and what it keeps
    "kestralon",
    "clipboard",
};

// Lower case only, and one direction is enough because has_run_of_four also tries each window
// reversed. Runs do not wrap round: "7890" is not found in "0123456789".
constexpr std::array<std::string_view, 7> kRuns = {
    "abcdefghijklmnopqrstuvwxyz", "0123456789", "qwertyuiop", "asdfghjkl", "zxcvbnm", "qwertzuiop", "azertyuiop",
};

// Wipes derived copies of the password when they go out of scope.
struct Wiped {
  std::string s;
  ~Wiped() { secure_wipe(s); }
};

bool in_common_list(std::string_view s) {
  const auto list = password_common_list();
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Digits are gathered across the whole password, so symbols between them do not hide a year.
// "Ab#20-24!x" has three letters and the digits "2024", which start with "20" and have two more
// after it, so it is caught; a fourth letter would let it through.
bool has_year_and_few_letters(std::string_view p) {
  Wiped digits;
  std::size_t letters = 0;
  for (char c : p) {
    if (is_digit(c)) digits.s.push_back(c);
    if (is_lower(c) || is_upper(c)) ++letters;
  }
  if (letters > 3) return false;
  for (std::size_t i = 0; i + 4 <= digits.s.size(); ++i) {
    if ((digits.s[i] == '1' && digits.s[i + 1] == '9') || (digits.s[i] == '2' && digits.s[i + 1] == '0')) return true;
  }
  return false;
}

// Any four consecutive bytes that also stand consecutively in a run, forwards or backwards; a longer
// match always contains such a window.
bool has_run_of_four(std::string_view lowered) {
  for (std::size_t i = 0; i + 4 <= lowered.size(); ++i) {
    const std::string_view w = lowered.substr(i, 4);
    const std::string back(w.rbegin(), w.rend());
    for (std::string_view run : kRuns) {
      if (run.find(w) != std::string_view::npos || run.find(back) != std::string_view::npos) return true;
    }
  }
  return false;
}

// Case counts, since the password comes in as typed: "aaaa" is caught and "aAaA" is not.
bool has_four_identical(std::string_view p) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    same = (i > 0 && p[i] == p[i - 1]) ? same + 1 : 1;
    if (same >= 4) return true;
  }
  return false;
}

// Tries each block length that divides the size, up to half of it. "Ab1!xAb1!x" has 10 bytes:
// lengths 1 and 2 fail, 3 and 4 do not divide 10, and 5 matches. Texts of fewer than two bytes
// give false.
bool is_repeated_block(std::string_view p) {
  for (std::size_t k = 1; k <= p.size() / 2; ++k) {
    if (p.size() % k != 0) continue;
    bool repeated = true;
    for (std::size_t i = k; i < p.size() && repeated; ++i) repeated = p[i] == p[i % k];
    if (repeated) return true;
  }
  return false;
}

}  // namespace

std::string password_lookalike_normalise(std::string_view password) {
  std::string out(password);
  for (char& c : out) {
    // Lowering comes first, and each byte is replaced by exactly one, so "P@$$w0rd" becomes
    // "password".
    c = ascii_lower(c);
    switch (c) {
      case '!':
      case '1':
        c = 'i';
        break;
      case '$':
      case '5':
        c = 's';
        break;
      case '0':
        c = 'o';
        break;
      case '3':
        c = 'e';
        break;
      case '4':
      case '@':
        c = 'a';
        break;
      case '7':
        c = 't';
        break;
      case '8':
        c = 'b';
        break;
      case '|':
        c = 'l';
        break;
      default:
        break;
    }
  }
  return out;
}

// Built on the first call and kept until the program ends, so the span stays valid for callers. As
// an example, "123456" is stored as "i2eas6", the form a typed "123456" also takes.
std::span<const std::string> password_common_list() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v;
    for (std::string_view e : kCommonTyped) v.push_back(password_lookalike_normalise(e));
    return v;
  }();
  return list;
}

bool password_predictability(std::string_view password) {
  Wiped lowered{std::string(password)};
  for (char& c : lowered.s) c = ascii_lower(c);
  Wiped norm{password_lookalike_normalise(password)};
  const std::string_view n = norm.s;

  const auto first = std::find_if(n.begin(), n.end(), is_lower);
  const auto last = std::find_if(n.rbegin(), n.rend(), is_lower);
  // The part from the first letter to the last, so padding at the ends is cut: "#Dragon22?" leaves
  // "dragon". Without a letter it stays empty, which avoids dereferencing the end iterator. It
  // views norm, which must outlive it.
  const std::string_view core = first == n.end() ? std::string_view() : std::string_view(&*first, last.base() - first);

  // The whole text is compared as well, because trimming can break an entry: "654321" normalises
  // to "6sae2i", whose core is only "sae2i".
  if (in_common_list(n) || in_common_list(core)) return true;
  for (const std::string& entry : password_common_list()) {
    // An entry of four bytes or fewer would count only as an exact match, since a short one turns
    // up inside many unrelated words.
    if (entry.size() > 4 && core.find(entry) != std::string_view::npos) return true;
  }
  // Runs are sought in the lowered text, not the normalised one, where "1234" would read "i2ea"
  // and match nothing.
  return has_year_and_few_letters(password) || has_run_of_four(lowered.s) || has_four_identical(password) ||
         is_repeated_block(password);
}

std::optional<PasswordProblem> password_policy_check(std::string_view password) {
  if (password.size() < kPasswordMinBytes) return PasswordProblem::TooShort;
  if (password.size() > kPasswordMaxBytes) return PasswordProblem::TooLong;
  if (std::none_of(password.begin(), password.end(), is_lower)) return PasswordProblem::NoLowercase;
  if (std::none_of(password.begin(), password.end(), is_upper)) return PasswordProblem::NoUppercase;
  if (std::none_of(password.begin(), password.end(), is_digit)) return PasswordProblem::NoDigit;
  const auto symbol = [](char c) { return !is_lower(c) && !is_upper(c) && !is_digit(c); };
  if (std::none_of(password.begin(), password.end(), symbol)) return PasswordProblem::NoSymbol;
  // Reached only when every composition rule holds. "Sunshine#2" has 10 bytes and all four
  // classes, yet its core "sunshine" is in the table.
  if (password_predictability(password)) return PasswordProblem::Predictable;
  return std::nullopt;
}

// The limits are written out in the sentences, so a change to kPasswordMinBytes or
// kPasswordMaxBytes must be made here too.
std::string_view password_problem_sentence(PasswordProblem problem) {
  switch (problem) {
    case PasswordProblem::TooShort:
      return "Use at least 10 characters.";
    case PasswordProblem::TooLong:
      return "Use at most 200 characters.";
    case PasswordProblem::NoLowercase:
      return "Add a lowercase letter.";
    case PasswordProblem::NoUppercase:
      return "Add an uppercase letter.";
    case PasswordProblem::NoDigit:
      return "Add a number.";
    case PasswordProblem::NoSymbol:
      return "Add a symbol.";
    case PasswordProblem::Predictable:
      return "That password is too common or predictable. Pick something less guessable.";
  }
  return {};
}

}  // namespace kst::format
