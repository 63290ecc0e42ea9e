#include "core/base/ascii.hpp"

#include <gtest/gtest.h>

namespace kst {
namespace {

// Only A-Z fold: bytes of a UTF-8 sequence (É is C3 89) and the Turkish dotted I stay as they are,
// whatever the process locale.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("HTTPS://Host.LAN/Ä-É-İ"), "https://host.lan/Ä-É-İ");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(ascii_iequals("É", "é"));
  EXPECT_FALSE(ascii_iequals("abc", "abcd"));
  EXPECT_TRUE(ascii_istarts_with("MailTo:a@b", "mailto:"));
  EXPECT_FALSE(ascii_istarts_with("mail", "mailto:"));
}

}  // namespace
}  // namespace kst
