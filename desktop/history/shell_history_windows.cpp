/*
 * Passes each request on to the attached shell by window label and hands its status back
 * unchanged. Showing, focusing, un-minimising and building all end in the shell's one open call;
 * hiding and closing have their own.
 */
#include "desktop/history/shell_history_windows.hpp"

#include <string>

namespace kst::desktop::history {
bool ShellHistoryWindows::exists(std::string_view label) {
  if (!shell_) return false;
  auto visible = shell_->window_visible(label);
  // A failed query and an empty answer both count as no window; whether an existing one is visible
  // does not matter here.
  return visible.ok() && visible->has_value();
}

// The shell's open shows, un-minimises and focuses in one step, and builds a missing window.
Status ShellHistoryWindows::show(std::string_view label) {
  if (!shell_) return Error(std::string(service::kNoWindows));
  return shell_->open_window(label);
}
Status ShellHistoryWindows::focus(std::string_view label) { return show(label); }
Status ShellHistoryWindows::unminimize(std::string_view label) { return show(label); }
Status ShellHistoryWindows::build(const HistoryWindowSpec& spec) { return show(spec.label); }

Status ShellHistoryWindows::hide(std::string_view label) {
  if (!shell_) return Error(std::string(service::kNoWindows));
  return shell_->hide_window(label);
}

Status ShellHistoryWindows::close(std::string_view label) {
  if (!shell_) return Error(std::string(service::kNoWindows));
  return shell_->close_window(label);
}

}  // namespace kst::desktop::history
