#include "core/pairing/pairing_version.hpp"

#include <gtest/gtest.h>

namespace kst::pairing {
namespace {

TEST(PairingVersion, AdvertisedTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> version;
  } cases[] = {
      {"6", 6},
      {"0006", 6},
      {"1000", 1000},
      {"7", 7},
      {"0", std::nullopt},
      {"1001", std::nullopt},
      {"00006", std::nullopt},
      {"", std::nullopt},
      {"+6", std::nullopt},
      {" 6", std::nullopt},
      {"6a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_version_text_parse(c.text), c.version) << c.text;
}

TEST(PairingVersion, OfferedAndChosen) {
  EXPECT_EQ(pair_offered_version("0a1b2c3d"), 10u);
  EXPECT_EQ(pair_offered_version(""), 3u);
  EXPECT_EQ(pair_offered_version("0A1B2C3D"), 3u);
  struct Case {
    const char* own_mesh;
    std::optional<std::uint32_t> advertised;
    std::uint32_t chosen;
  } cases[] = {
      // A typed address announced nothing: the version every joiner with a mesh id speaks.
      {"0a1b2c3d", std::nullopt, 7},
      {"", std::nullopt, 3},
      {"", 6, 3},
      {"0a1b2c3d", 3, 3},
      {"0a1b2c3d", 4, 4},
      {"0a1b2c3d", 6, 6},
      {"0a1b2c3d", 7, 7},
      {"0a1b2c3d", 8, 8},
      {"0a1b2c3d", 9, 9},
      {"0a1b2c3d", 10, 10},
      {"0a1b2c3d", 1000, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(pair_choose_version(c.own_mesh, c.advertised), c.chosen) << c.own_mesh;
}

}  // namespace
}  // namespace kst::pairing
