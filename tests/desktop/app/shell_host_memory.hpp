/*
 * Stands in for the shell behind the shell commands, so a test can run them with no window,
 * browser or mail program. Calls that act are written to public fields, and the answers come from
 * other fields the test sets beforehand. The mutex guards the recorded calls, while the flag and
 * the counter are atomic.
 */
#pragma once
// A shell host for the shell commands' tests: records what it is asked and answers what the test
// sets.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/app/shell_commands.hpp"

namespace kst::desktop::app::test_support {

class MemoryShellHost final : public ShellCommandHost {
 public:
  std::atomic<bool>& verbose_logging() override { return verbose; }
  commands::CmdResult<std::string> render_qr(std::string_view text) override {
    // The limit counts bytes and is inclusive: a text of 100 bytes gets the svg, one of 101 gets
    // the error.
    if (text.size() > 100) return commands::command_error_from_message("data too long");
    return std::string("<svg/>");
  }
  void ui_diagnostic_pulse(std::string_view window, const diagnostics::Pulse& pulse) override {
    std::lock_guard l(m);
    // A pulse from a window other than "main" is dropped, so last_pulse stays empty until the main
    // window sends one.
    if (window == "main") last_pulse = pulse;
  }
  void p2p_window(bool open) override {
    std::lock_guard l(m);
    p2p.push_back(open);
  }
  commands::CmdStatus open_url(std::string_view url) override {
    std::lock_guard l(m);
    // Recorded before open_fails is looked at, so a test can see the address even when the call
    // answers with an error.
    opened.emplace_back(url);
    if (open_fails)
      return commands::command_error_from_io("open_url", io_failure(IoKind::kNotFound, "no such program"));
    return commands::cmd_ok();
  }
  std::optional<std::filesystem::path> log_folder() override { return logs; }
  commands::CmdStatus reveal_file(const std::filesystem::path& file) override {
    std::lock_guard l(m);
    revealed.push_back(file);
    if (open_fails)
      return commands::command_error_from_io("open_url", io_failure(IoKind::kNotFound, "no such program"));
    return commands::cmd_ok();
  }
  std::optional<std::filesystem::path> third_party_licenses_file() override { return licenses; }
  void quit_app() override { ++quits; }
  std::string support_mail_link() override { return mail_link; }
  Result<std::optional<std::string>> update_check(UpdateCheck which) override {
    std::lock_guard l(m);
    checks.push_back(which);
    // The error wins over newer. With both unset the answer is a success holding nullopt.
    if (update_error) return Error(*update_error);
    return newer;
  }

  std::atomic<bool> verbose{false};
  std::mutex m;
  std::optional<diagnostics::Pulse> last_pulse;
  std::vector<bool> p2p;
  std::vector<std::string> opened;
  std::vector<std::filesystem::path> revealed;
  bool open_fails = false;
  std::optional<std::filesystem::path> logs;
  std::optional<std::filesystem::path> licenses;
  std::string mail_link = "mailto:support%40example.org?subject=s&body=b";
  std::atomic<int> quits{0};
  std::vector<UpdateCheck> checks;
  std::optional<std::string> newer;
  std::optional<std::string> update_error;
};

}  // namespace kst::desktop::app::test_support
