#pragma once
// The program's shell as the features reach it, found by this interface (the "shell" service):
// the user's default program for a link or a file, and the main window brought up at a tab.

#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::service {

// The program's website, which the help links and the contact invitation name.
inline constexpr std::string_view kWebsiteUrl = "https://kestralon.app";

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // Opens a link, a file or a folder with the user's default program.
  virtual Status open(std::string_view target) = 0;
  // Brings up the main window at one of its tabs; dropped before the window is there.
  virtual void show_tab(std::string_view tab) = 0;
};

}  // namespace kst::desktop::service
