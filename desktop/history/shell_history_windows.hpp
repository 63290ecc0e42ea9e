#pragma once
// The history's windows over the program's shell, found at the service's start; without a shell
// (a session that has none) nothing exists and every change fails.

#include "desktop/history/history_windows.hpp"
#include "desktop/service/shell_handle.hpp"

namespace kst::desktop::history {

class ShellHistoryWindows final : public HistoryWindows {
 public:
  // `shell` outlives these windows; none: a session without windows.
  void attach(service::ShellHandle* shell) { shell_ = shell; }

  bool exists(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status close(std::string_view label) override;
  Status build(const HistoryWindowSpec& spec) override;

 private:
  service::ShellHandle* shell_ = nullptr;
};

}  // namespace kst::desktop::history
