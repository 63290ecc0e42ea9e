#pragma once
// A "shell" service for tests of the features that open links and files or bring up a tab: it
// keeps what they asked for and opens nothing.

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

  std::vector<std::string> tabs;

 private:
  std::vector<std::string>& opened_;
};

}  // namespace kst::test
