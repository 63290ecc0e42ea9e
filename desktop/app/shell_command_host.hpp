#pragma once
// The program's own `ShellCommandHost`: the verbose-logging flag, QR pictures, the main page's
// last health pulse, the project page through the default browser, quitting through the shutdown
// step and the application handle the set-up stored, and the three update checks.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/app/ui_diagnostics.hpp"
#include "desktop/general/general_runtime.hpp"
#include "desktop/updater/update_check.hpp"
#include "platform/url_opener.hpp"

namespace kst::desktop::app {

class AppShellCommandHost final : public ShellCommandHost {
 public:
  // `update` is filled in by the set-up step (it knows the updater); until then the checks fail.
  AppShellCommandHost(std::shared_ptr<AppState> state, const Clock& clock, std::unique_ptr<platform::UrlOpener> opener,
                      std::optional<std::filesystem::path> log_folder = std::nullopt);

  std::atomic<bool>& verbose_logging() override;
  commands::CmdResult<std::string> render_qr(std::string_view text) override;
  void ui_diagnostic_pulse(std::string_view window, const diagnostics::Pulse& pulse) override;
  void p2p_window(bool open) override;
  commands::CmdStatus open_url(std::string_view url) override;
  std::optional<std::filesystem::path> log_folder() override { return log_folder_; }
  commands::CmdStatus reveal_file(const std::filesystem::path& file) override;
  std::optional<std::filesystem::path> third_party_licenses_file() override;
  void quit_app() override;
  Result<std::optional<std::string>> update_check(UpdateCheck which) override;
  std::string support_mail_link() override;

  void set_update_host(updater::UpdateHost host);
  void set_support_source(std::shared_ptr<general::SupportReportSource> source) { support_ = std::move(source); }
  std::optional<StoredPulse> last_pulse();
  // The watchdog's line about the stored pulse ("state_unavailable" when its slot is poisoned).
  std::string ui_frontend_health_text();
  // A main window made anew has no pulse yet.
  void forget_pulse();

 private:
  std::shared_ptr<AppState> state_;
  const Clock& clock_;
  std::unique_ptr<platform::UrlOpener> opener_;
  std::optional<std::filesystem::path> log_folder_;
  Guarded<std::optional<StoredPulse>> pulse_;
  Guarded<std::optional<updater::UpdateHost>> update_;
  std::shared_ptr<general::SupportReportSource> support_;  // none: the report says nothing is running
};

}  // namespace kst::desktop::app
