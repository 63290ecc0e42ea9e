/*
 * Answers the shell's commands from the application state, the clock, the URL opener and an update
 * host that arrives later. The page's pulses are stored with a monotonic time and later turned
 * into a health line from the same clock. The pulse and the update host each sit behind their own
 * lock, because commands and the set-up can reach them from different threads. Several methods
 * just forward to a function of the same name in the app namespace.
 */
#include "desktop/app/shell_command_host.hpp"

#include "core/base/log.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/shell_helpers.hpp"
#include "desktop/app/shutdown.hpp"
#include "desktop/diagnostics/support_text.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/shell/setup_facilities.hpp"
#include "kst/version.hpp"

namespace kst::desktop::app {

// The clock is kept as a reference and must outlive this host.
AppShellCommandHost::AppShellCommandHost(std::shared_ptr<AppState> state, const Clock& clock,
                                         std::unique_ptr<platform::UrlOpener> opener,
                                         std::optional<std::filesystem::path> log_folder)
    : state_(std::move(state)), clock_(clock), opener_(std::move(opener)), log_folder_(std::move(log_folder)) {}

// Beside the program, or in the share folder of the prefix it was installed to.
std::optional<std::filesystem::path> AppShellCommandHost::third_party_licenses_file() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  // For a program at /usr/bin/x the first candidate is in /usr/bin and the second under
  // /usr/share. The first regular file wins.
  const auto dir = exe.parent_path();
  for (const auto& candidate :
       {dir / kThirdPartyLicensesFile, dir.parent_path() / "share" / "kestralon" / kThirdPartyLicensesFile})
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  return std::nullopt;
}

// The app:: prefix is needed here and in the other forwarders: without it the name would find this
// member, not the namespace function.
std::atomic<bool>& AppShellCommandHost::verbose_logging() { return app::verbose_logging(); }

commands::CmdResult<std::string> AppShellCommandHost::render_qr(std::string_view text) { return app::render_qr(text); }

void AppShellCommandHost::ui_diagnostic_pulse(std::string_view window, const diagnostics::Pulse& pulse) {
  // Pulses from other windows are dropped, so they cannot make a silent main window look alive.
  if (window != kMainWindowLabel) return;
  // Monotonic time keeps a pulse's age right when the wall clock is changed.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic().time_since_epoch());
  auto l = pulse_.lock();
  *l = StoredPulse{now.count(), pulse};
}

std::optional<StoredPulse> AppShellCommandHost::last_pulse() {
  auto l = pulse_.lock();
  return *l;
}

std::string AppShellCommandHost::ui_frontend_health_text() {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic().time_since_epoch());
  auto l = pulse_.lock();
  // A poisoned slot gets its own answer, since its contents may be half written.
  if (l.was_poisoned()) return std::string(kUiStateUnavailable);
  return app::ui_frontend_health_text(*l, now.count());
}

void AppShellCommandHost::forget_pulse() {
  auto l = pulse_.lock();
  // Without this, the new window would be judged by the old one's last pulse.
  l->reset();
}

void AppShellCommandHost::p2p_window(bool open) { filesend::p2p_window_set(state_->filesend.p2p, open); }

commands::CmdStatus AppShellCommandHost::open_url(std::string_view url) { return app::open_url(*opener_, url); }

commands::CmdStatus AppShellCommandHost::reveal_file(const std::filesystem::path& file) {
  if (auto st = opener_->reveal(file); !st) return commands::command_error("open_url", st.error());
  return commands::cmd_ok();
}

void AppShellCommandHost::quit_app() {
  std::shared_ptr<AppHandle> handle;
  {
    // The handle is copied out and the lock released at the brace, so the shutdown runs without
    // holding the slot. A poisoned slot counts as no handle.
    auto l = state_->shell.handle.lock();
    if (!l.was_poisoned()) handle = *l;
  }
  if (!handle) {
    // The shell has not finished its set-up yet: nothing to stop but the loop itself.
    log_line("warn: quit requested before the shell was ready");
    return;
  }
  app::quit_app(*handle, state_.get());
}

Result<std::optional<std::string>> AppShellCommandHost::update_check(UpdateCheck which) {
  // The lock is held for the whole check, so checks run one at a time and set_update_host waits
  // for a running one.
  auto l = update_.lock();
  if (!*l) return Error("the updater is not ready yet");
  return updater::update_check_run({*state_->settings, state_->update}, **l, which);
}

void AppShellCommandHost::set_update_host(updater::UpdateHost host) {
  auto l = update_.lock();
  *l = std::move(host);
}

std::string AppShellCommandHost::support_mail_link() {
  // Without a support source the report is built from default facts, so the mail link still has a
  // text.
  const std::string text = support_ ? support_->support_report_text()
                                    : diagnostics::support_report_text(diagnostics::SupportFacts{}, KST_VERSION);
  return diagnostics::support_mail_link(state_->settings->snapshot()->support_email, KST_VERSION, text);
}

}  // namespace kst::desktop::app
