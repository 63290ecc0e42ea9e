/*
 * Checks the password rules from the outside in: the policy's verdict, the sentence shown for each
 * problem, then the look-alike normaliser, the predictability test and the common-password list
 * beneath them. The policy reports a single problem, the first in a fixed order, with
 * predictability last. Predictability compares normalised text with the list, so the list has to
 * be stored in that same form.
 */
#include "core/format/password_policy.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kst::format {
namespace {

using P = PasswordProblem;

TEST(PasswordPolicy, FirstBrokenRuleWins) {
  // Length is counted in bytes, not characters: five two-byte letters make 10 and get past the
  // minimum. The order is length, lowercase, uppercase, digit, symbol, predictable, so
  // "P@ssw0rd!!" reaches the last rule only because it satisfies the others.
  const struct {
    std::string password;
    std::optional<PasswordProblem> problem;
  } cases[] = {
      {"Ab1!xyzQw", P::TooShort},                          // 9 bytes
      {"", P::TooShort},                                   //
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", P::NoLowercase},  // 10 bytes, five characters
      {"\u20ac\u20ac\u20ac\u20ac", P::NoLowercase},        // 4 characters, 12 bytes: long enough
      {"\u20ac\u20ac\u20ac\u20acaZ7", std::nullopt},
      {std::string(201, 'a'), P::TooLong},             // would also break later rules
      {"a" + std::string(199, 'B') + "", P::NoDigit},  // exactly 200 bytes
      {"ABCDEFGH12!", P::NoLowercase},                 //
      {"abcdefgh12!", P::NoUppercase},                 //
      {"Kwmvtrqzpx!", P::NoDigit},                     //
      {"Kwmvtrqzp92", P::NoSymbol},                    //
      {"Kwm vtrq zp92", std::nullopt},                 // a space is a symbol
      {"Kwm\u00e9vtrqzp92", std::nullopt},             // so is a non-ASCII byte
      {"P@ssw0rd!!", P::Predictable},                  //
      {"Gr8-Ruby-Voyage", std::nullopt},               //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(password_policy_check(c.password), c.problem);
  }
}

TEST(PasswordPolicy, SentencesForEveryCode) {
  const std::string_view want[] = {
      "Use at least 10 characters.",
      "Use at most 200 characters.",
      "Add a lowercase letter.",
      "Add an uppercase letter.",
      "Add a number.",
      "Add a symbol.",
      "That password is too common or predictable. Pick something less guessable.",
  };
  // The numeric values of the problems are fixed here as well: code 0 must be the too-short
  // sentence and code 6 the predictable one, so reordering the enum fails this test.
  for (std::uint8_t code = 0; code < 7; ++code) {
    EXPECT_EQ(password_problem_sentence(static_cast<PasswordProblem>(code)), want[code]);
  }
}

TEST(PasswordPolicy, LookalikeNormaliser) {
  // Letters are lowercased and look-alikes replaced one for one: "!" and "1" both become i, "|"
  // becomes l, and 5347 becomes "seat".
  EXPECT_EQ(password_lookalike_normalise("P@$$W0RD!1|5347 8x"), "passwordiilseat bx");
  EXPECT_EQ(password_lookalike_normalise("2 6 9 #"), "2 6 9 #");
  // Case folding covers ASCII only, so the capital accented letters stay as they are.
  EXPECT_EQ(password_lookalike_normalise("\u00c9t\u00c9"), "\u00c9t\u00c9");  // non-ASCII bytes copied
}

TEST(PasswordPolicy, PredictabilityRules) {
  // In the reasons, N is the whole normalised password and C its letter core. "112233" normalises
  // to "ii22ee", so the list must hold that spelling for it to match. For the year rule digits are
  // joined across separators: "a#20-77Q!" gives 2077 beside two letters, while "ab#20x7-7Q" has
  // the same digits but four letters and passes.
  const struct {
    std::string_view password;
    bool predictable;
    const char* why;
  } cases[] = {
      // 1: the whole normalised password, or its letter core, is an entry
      {"112233", true, "digit entries match once stored normalised"},
      {"159753", true, "digit entries match once stored normalised"},
      {"Password1", true, "N is an entry"},
      {"--kestralon--", true, "C is an entry"},
      {"Tru$tN01", true, "look-alikes undone"},
      // 2: an entry inside the core
      {"P@ssw0rd!!", true, "N is the word and ii; the word lies inside C"},
      {"myclipboardX92", true, "entry inside C"},
      {"9Se-nha", false, "the dash splits the entry"},
      // 3: a year among few letters
      {"1-9-8-4-ab!", true, "digits 1984 with 2 letters"},
      {"a#20-77Q!", true, "digits 2077 with 2 letters"},
      {"ab#20x7-7Q", false, "4 letters: the year alone is not enough"},
      {"#2-2-7-a!", false, "no 19 or 20"},
      {"Zq#199", false, "19 needs two digits after it"},
      // 4: runs of four, forwards or backwards, any case
      {"k#ZYXW#m", true, "the alphabet's last four, reversed"},
      {"k#xyz#m", false, "three are not enough"},
      {"m#QWER#k", true, "keyboard row"},
      {"m#lkjh#k", true, "keyboard row reversed"},
      {"m#9876#k", true, "digits reversed"},
      {"m#azer#k", true, "the other keyboard layouts"},
      {"m#tzui#k", true, "qwertz"},
      // 5: four identical bytes
      {"k#aaaa#m", true, "four of the same"},
      {"k#Aaaa#m", false, "case counts"},
      // 6: a block repeated
      {"Xy7!Xy7!Xy7!", true, "block of four, three times"},
      {"Xy7!Xy7!Xy7", false, "not a whole number of blocks"},
      {"Gr8-Ruby-Voyage", false, "none of the rules"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(password_predictability(c.password), c.predictable) << c.password << ": " << c.why;
  }
}

TEST(PasswordPolicy, CommonListIsStoredNormalised) {
  const auto list = password_common_list();
  EXPECT_EQ(list.size(), 72u);
  std::set<std::string> distinct;
  for (const std::string& e : list) {
    EXPECT_GE(e.size(), 5u) << e;
    EXPECT_LE(e.size(), 11u) << e;
    // Normalising an entry must change nothing. One still holding a capital or a "1" could never
    // equal a normalised password and would be dead weight.
    EXPECT_EQ(password_lookalike_normalise(e), e) << e;
    distinct.insert(e);
  }
  // The set drops repeats, so equal sizes prove that no two entries are the same after
  // normalising.
  EXPECT_EQ(distinct.size(), list.size());
}

}  // namespace
}  // namespace kst::format
