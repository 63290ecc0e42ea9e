/*
 * Pins the short code of two fixed 32-byte keys and checks which typed texts match a key's code.
 */
#include "core/vault/device_code.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>

namespace kst::vault {
namespace {

// Bytes 0 to 31 in order, an input that is easy to repeat in another tool.
std::array<std::uint8_t, 32> counting_key() {
  std::array<std::uint8_t, 32> k{};
  std::iota(k.begin(), k.end(), std::uint8_t{0});
  return k;
}

// Expected values computed independently (HMAC-SHA256 extract and one expand block, bits packed by hand).
TEST(DeviceShortCode, IsTheHkdfOfTheKeyInGroupsOfFourFourFive) {
  EXPECT_EQ(device_short_code(counting_key()), "7XSK-0AV9-NS06Y");
  EXPECT_EQ(device_short_code(std::array<std::uint8_t, 32>{}), "Q6CV-CVCN-5XJ6G");
}

TEST(DeviceShortCode, TypedCodesMatchOnlyTheirOwnKey) {
  const auto key = counting_key();
  // Letter case, dashes and spaces do not matter when matching, but the length does: 12 or 14
  // characters fail against the 13 of the code, and so does input that is empty or only
  // separators.
  struct Case {
    const char* typed;
    bool match;
  } cases[] = {
      {"7XSK-0AV9-NS06Y", true},   {"7xsk 0av9 ns06y", true},
      {"7XSK0AV9NS06Y", true},     {"7XSK-0AV9-NS06", false},
      {"Q6CV-CVCN-5XJ6G", false},  {"", false},
      {"7XSK-0AV9-NS06Y0", false}, {" - ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(device_short_code_matches(key, c.typed), c.match) << c.typed;
}

}  // namespace
}  // namespace kst::vault
