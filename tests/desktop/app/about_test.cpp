/*
 * Checks the version line and the help text, building the latter for the default servers, for
 * none, for an account server alone and for both, so that each build promises only what its
 * servers allow.
 */
#include "desktop/app/about.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "kst/version.hpp"

namespace kst::desktop::app {
namespace {

TEST(About, NamesTheProgramAndItsVersion) {
  EXPECT_EQ(version_line(), std::string("Kestralon ") + KST_VERSION);
  EXPECT_NE(about_text().find("does not yet"), std::string::npos);
}

// What --help says follows the servers the build names: with none, nothing it cannot do.
TEST(About, SaysWhatABuildDoesWithTheServersItNames) {
  // The sentences as one line, wherever the wrap fell.
  const auto flat = [](std::string text) {
    // Each line break becomes one space, so a phrase split by the wrap is still found.
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };
  const std::string none = flat(about_text(AboutServers{}));
  EXPECT_NE(none.find("It names no account server, so it sends no files over the internet"), std::string::npos);
  EXPECT_NE(none.find("It does not check for updates"), std::string::npos);
  // Guards against the wording for a build with an account server slipping into this one.
  EXPECT_EQ(none.find("over the internet, shares"), std::string::npos);
  const std::string both = flat(about_text(AboutServers{.account = true, .update = true}));
  EXPECT_NE(both.find("to contacts and by link over the internet"), std::string::npos);
  EXPECT_NE(both.find("It checks for updates."), std::string::npos);
  for (const std::string& text : {about_text(AboutServers{}), about_text(AboutServers{.account = true})}) {
    std::istringstream lines(text);
    // getline drops the line break, so the limit of 98 counts only the line's own bytes.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 98u) << line;
    EXPECT_EQ(text.back(), '\n');
  }
}

}  // namespace
}  // namespace kst::desktop::app
