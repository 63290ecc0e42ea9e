#pragma once
// The commands that steer the program itself: verbose logging, the QR picture, the pages' health
// pulse, the send-files view's interest in nearby transfers, the project page, quitting and the
// three update checks. Their bodies belong to the shell, reached through `ShellCommandHost`,
// which the shell implements and registers with the application's values. Its operations are
// called on the command thread (the update checks on the blocking pool): the host posts window and
// tray work to its event loop itself.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/service/shell_handle.hpp"
#include "desktop/updater/update_check.hpp"

namespace kst::desktop::app {

// The public page of the program's source code.
inline constexpr std::string_view kProjectPageUrl = "https://kestralon.app/source";
// The other pages `open_link` opens by name.
using service::kWebsiteUrl;
inline constexpr std::string_view kSupportUrl = "https://kestralon.app/contact";
// The licences of the libraries the program ships with, as shipped and as published.
inline constexpr std::string_view kThirdPartyLicensesFile = "THIRD-PARTY-LICENSES.md";
inline constexpr std::string_view kThirdPartyLicensesUrl = "https://kestralon.app/source/THIRD-PARTY-LICENSES.md";

// The address `open_link` opens for one of its three targets ("website", "support", "github"
// exactly); none for any other text.
std::optional<std::string_view> open_link_url(std::string_view target);

using updater::UpdateCheck;

class ShellCommandHost {
 public:
  virtual ~ShellCommandHost() = default;
  // The process-wide verbose-logging flag: off at start, never saved.
  virtual std::atomic<bool>& verbose_logging() = 0;
  // `text` as a QR code in SVG; an internal error (context "command") when it does not fit.
  virtual commands::CmdResult<std::string> render_qr(std::string_view text) = 0;
  // Keeps the pulse with its arrival time when `window` is "main"; drops it otherwise.
  virtual void ui_diagnostic_pulse(std::string_view window, const diagnostics::Pulse& pulse) = 0;
  // The send-files view opened or closed.
  virtual void p2p_window(bool open) = 0;
  // Opens a web address with the default browser; its failure answers with context "open_url".
  virtual commands::CmdStatus open_url(std::string_view url) = 0;
  // The folder the log file is written to; none when the platform has no data folder.
  virtual std::optional<std::filesystem::path> log_folder() = 0;
  // Shows `file` selected in its folder in the file manager (its folder opened where none
  // answers); its failure answers with context "open_url".
  virtual commands::CmdStatus reveal_file(const std::filesystem::path& file) = 0;
  // The licences file shipped beside the program, when it is there.
  virtual std::optional<std::filesystem::path> third_party_licenses_file() = 0;
  // Runs the shutdown step and asks the event loop to end with exit code 0.
  virtual void quit_app() = 0;
  // Asks the updater: the newer version, none when current, or the updater's failure text.
  virtual Result<std::optional<std::string>> update_check(UpdateCheck which) = 0;
  // The "Email support" link: the anonymous report as it reads now, addressed to the support address.
  virtual std::string support_mail_link() = 0;
};

// The rows capture the host, which must outlive the table.
std::vector<commands::CommandEntry> shell_command_entries(ShellCommandHost& host);

}  // namespace kst::desktop::app
