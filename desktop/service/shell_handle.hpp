#pragma once
// The program's shell as the features reach it, found by this interface (the "shell" service):
// the user's default program for a link or a file, the main window brought up at a tab, and the
// program's other windows by label.

#include <optional>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::desktop::service {

// The program's website, which the help links and the contact invitation name.
inline constexpr std::string_view kWebsiteUrl = "https://kestralon.app";
// What a window operation answers in a session without windows (headless, or before the shell).
inline constexpr std::string_view kNoWindows = "this session has no windows";

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // Opens a link, a file or a folder with the user's default program.
  virtual Status open(std::string_view target) = 0;
  // Brings up the main window at one of its tabs; dropped before the window is there.
  virtual void show_tab(std::string_view tab) = 0;

  // The windows by label. Before the shell has windows (or in a session without any) each of
  // these fails; a label with no window is none.
  virtual Result<std::optional<bool>> window_visible(std::string_view label) = 0;
  // Shows, un-minimises and focuses the window, building it when it is missing.
  virtual Status open_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
};

}  // namespace kst::desktop::service
