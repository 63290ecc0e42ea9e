#pragma once
// What this build is and what it does not do yet, for the command line.

#include <string>

namespace kst::desktop::app {

// "Kestralon <version>", without a line feed.
std::string version_line();

// The outside servers the build itself names.
struct AboutServers {
  bool account = false;
  bool update = false;
};
// What a build with these servers does, as lines of text each ending in a line feed.
std::string about_text(const AboutServers& servers);
// What this build does, with the servers it names.
std::string about_text();

}  // namespace kst::desktop::app
