/*
 * Checks which strings pass as clip file names and how long the leading number may be. The number
 * must fit 64 bits, the device id is eight lower-case hex digits, the suffix four, and the
 * extension is exactly ".kst".
 */
#include <gtest/gtest.h>

#include "core/format/clip_file.hpp"

namespace kst::format {
namespace {

TEST(ClipFileName, AcceptsOnlyTheStrictForm) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"1700000000000-0a1b2c3d-beef.kst", true},
      {"007-0a1b2c3d-beef.kst", true},  // leading zeros read as the number
      {"+5-0a1b2c3d-beef.kst", true},
      {"18446744073709551615-0a1b2c3d-0000.kst", true},
      {"18446744073709551616-0a1b2c3d-0000.kst", false},  // beyond u64
      {"++5-0a1b2c3d-beef.kst", false},
      {"+-0a1b2c3d-beef.kst", false},
      {"-0a1b2c3d-beef.kst", false},
      {"12-0A1B2C3D-beef.kst", false},  // upper-case id
      {"12-0a1b2c3-beef.kst", false},
      {"12-0a1b2c3d-bee.kst", false},
      {"12-0a1b2c3d-beef0.kst", false},
      {"12-0a1b2c3d-beeg.kst", false},
      {"12-0a1b2c3d-beef.KST", false},
      {"12-0a1b2c3d-beef", false},
      {"12-../../etc-beef.kst", false},
      {"12-0a1b2c3d-be/f.kst", false},
      {"1 2-0a1b2c3d-beef.kst", false},
      {".kst", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_clip_file_name(c.name), c.ok) << c.name;
}

TEST(ClipFileName, LeadingZerosOnlyUpToTheFileSystemNameLimit) {
  const std::string tail = "5-0a1b2c3d-beef.kst";
  // The tail is 19 bytes, so 232 zeros bring the name to 251.
  const std::string at_limit = std::string(kClipFileNameMaxBytes - tail.size(), '0') + tail;
  ASSERT_EQ(at_limit.size(), 251u);  // its ".del" and ".pin" markers still fit a 255-byte name
  const auto parsed = clip_file_name_parse(at_limit);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->created_at, 5u);
  // Swapping the first zero for a plus sign keeps the length at 251, while adding either character
  // in front makes 252 and is refused.
  EXPECT_TRUE(is_clip_file_name("+" + at_limit.substr(1)));
  EXPECT_FALSE(is_clip_file_name("0" + at_limit));
  EXPECT_FALSE(is_clip_file_name("+" + at_limit));
  // The number is still 5, so the length alone must cause the refusal.
  EXPECT_FALSE(is_clip_file_name(std::string(100'000, '0') + tail));
}

}  // namespace
}  // namespace kst::format
