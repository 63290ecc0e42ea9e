#include "core/crypto/short_code.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>

namespace kst::crypto {
namespace {

std::array<std::uint8_t, 32> counting_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{0});
  return k;
}

// Expected values computed independently (HMAC-SHA256 extract and one expand block, bits packed by hand).
TEST(DeviceShortCode, IsTheHkdfOfTheKeyInGroupsOfFourFourFive) {
  EXPECT_EQ(device_short_code(counting_key()), "7XSK-0AV9-NS06Y");
  const std::string zero = device_short_code(std::array<std::uint8_t, 32>{});
  EXPECT_EQ(zero, "Q6CV-CVCN-5XJ6G");
  // The last character carries four bits and a zero bit: always an even alphabet value.
  EXPECT_EQ(kShortCodeAlphabet.find(zero.back()) % 2, 0u);
}

TEST(DeviceShortCode, NormalisingDropsSeparatorsAndReadsLookalikes) {
  struct Case {
    const char* typed;
    const char* normal;
  } cases[] = {
      {" ab-cd_ol i ", "ABCD011"},
      {"1234-5678", "12345678"},
      {"1234\t5678\xe2\x80\x83", "12345678"},  // tab and an em space are white space too
      {"\xc3\xa9x", "\xc3\xa9X"},              // other characters stay as they are
      {"Oo Ll Ii", "001111"},
  };
  for (const auto& c : cases) {
    std::string out = "=";
    short_code_normalize(c.typed, out);
    EXPECT_EQ(out, std::string("=") + c.normal) << c.typed;
  }
}

TEST(DeviceShortCode, TypedCodesMatchOnlyTheirOwnKey) {
  const auto key = counting_key();
  struct Case {
    const char* typed;
    bool match;
  } cases[] = {
      {"7XSK-0AV9-NS06Y", true},
      {"7xsk 0av9 ns06y", true},
      {"7XSK0AV9NS06Y", true},
      {"7XSK-OAV9-NSO6Y", true},
      {"7XSK-0AV9-NS06", false},
      {"Q6CV-CVCN-5XJ6G", false},
      {"", false},
      {"7XSK-0AV9-NS06Y0", false},
      {" - ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(short_code_matches(key, c.typed), c.match) << c.typed;
}

}  // namespace
}  // namespace kst::crypto
