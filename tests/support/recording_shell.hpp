#pragma once
// A "shell" service for tests of the features that open links and files, bring up a tab or drive
// a window: it keeps what they asked for and opens nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/service/service.hpp"
#include "desktop/service/shell_handle.hpp"

namespace kst::test {

class RecordingShell final : public desktop::service::Service, public desktop::service::ShellHandle {
 public:
  // Each target opened, into `opened` (the test's own list).
  explicit RecordingShell(std::vector<std::string>& opened) : opened_(opened) {}

  std::string_view name() const override { return "shell"; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(desktop::service::ServiceContext&) override { return {}; }
  void stop() override {}

  Status open(std::string_view target) override {
    opened_.emplace_back(target);
    return {};
  }
  void show_tab(std::string_view tab) override { tabs.emplace_back(tab); }
  // No window exists; each change is kept as "open picker", "hide picker"...
  Result<std::optional<bool>> window_visible(std::string_view) override { return std::optional<bool>(); }
  Status open_window(std::string_view label) override { return ask("open", label); }
  Status hide_window(std::string_view label) override { return ask("hide", label); }
  Status close_window(std::string_view label) override { return ask("close", label); }

  std::vector<std::string> tabs;
  std::vector<std::string> windows;

 private:
  Status ask(std::string_view what, std::string_view label) {
    windows.push_back(std::string(what) + " " + std::string(label));
    return {};
  }
  std::vector<std::string>& opened_;
};

}  // namespace kst::test
