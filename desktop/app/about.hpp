#pragma once
// What this build is and what it does not do yet, for the command line.

#include <string>

namespace kst::desktop::app {

std::string about_text();

}  // namespace kst::desktop::app
