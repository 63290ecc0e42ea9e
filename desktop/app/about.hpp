#pragma once
// What this build is and what it does not do yet, for the command line.

#include <string>

namespace kst::desktop::app {

// "Kestralon <version>", without a line feed.
std::string version_line();
// What this build does, as lines of text each ending in a line feed.
std::string about_text();

}  // namespace kst::desktop::app
