#include "desktop/app/about.hpp"

#include <gtest/gtest.h>

namespace kst::desktop::app {
namespace {

TEST(About, NamesTheProgramAndItsVersion) {
  const auto text = about_text();
  EXPECT_EQ(text.rfind(std::string("Kestralon ") + KST_VERSION + "\n", 0), 0u);
  EXPECT_NE(text.find("does not yet"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::app
