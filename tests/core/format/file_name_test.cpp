/*
 * Checks which names pass as a single path component: path separators, the dot names, control
 * characters, malformed UTF-8 and overlong names are refused.
 */
#include "core/format/file_name.hpp"

#include <gtest/gtest.h>

namespace kst::format {
namespace {

TEST(SafeFileName, AcceptsPlainNamesAndRefusesEverythingElse) {
  for (const char* ok : {"report.pdf", "Ünïcode name.txt", ".hidden", "a..b", "x"})
    EXPECT_TRUE(safe_file_name(ok).ok()) << ok;
  // The explicit length 8 keeps the bytes after the NUL, which a plain literal would drop.
  // "\xC2\x85" is valid UTF-8 for a control character beyond ASCII.
  const std::string refused[] = {"",
                                 ".",
                                 "..",
                                 "../etc/passwd",
                                 "a/b",
                                 "/abs",
                                 "dir\\file",
                                 std::string("nul\0byte", 8),
                                 "tab\there",
                                 "line\nfeed",
                                 "\xC2\x85next-line",
                                 "\xFF\xFE",
                                 std::string(256, 'a')};
  for (const auto& name : refused) EXPECT_FALSE(safe_file_name(name).ok()) << testing::PrintToString(name);
  // The limit is inclusive: 255 bytes pass, 256 fail above.
  EXPECT_TRUE(safe_file_name(std::string(255, 'a')).ok());
}

}  // namespace
}  // namespace kst::format
