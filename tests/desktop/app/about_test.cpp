#include "desktop/app/about.hpp"

#include <gtest/gtest.h>

#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

TEST(About, NamesTheProgramAndItsVersion) {
  EXPECT_EQ(version_line(), std::string("Kestralon ") + KST_VERSION);
  EXPECT_NE(about_text().find("does not yet"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::app
