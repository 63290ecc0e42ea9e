/*
 * Logs the health of the main window periodically, but skips a pass that would repeat the last
 * one. Each pass builds a frontend line and a native line, and ui_health_state turns the pair into
 * a comparison key without the pulse's age, which would otherwise differ nearly every time. While
 * the window is closed nothing is logged.
 */
#include "desktop/app/ui_diagnostics.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/base/log.hpp"

namespace kst::desktop::app {

std::string ui_frontend_health_text(const std::optional<StoredPulse>& pulse, std::int64_t now_ms) {
  if (!pulse) return "no_frontend_pulse";
  // A clock set back gives age 0 rather than a negative one; whole seconds are printed, so 1999 ms
  // reads as 1.
  const std::int64_t age_ms = std::max<std::int64_t>(0, now_ms - pulse->arrived_ms);
  const diagnostics::Pulse& p = pulse->pulse;
  return fmt::format(
      "age_s={} visible={} focused={} header_has_layout={} frame_callback={} script_errors={} rejected_promises={}",
      age_ms / 1000, p.visible, p.focused, p.header_has_layout, p.frame_callback, p.script_errors, p.rejected_promises);
}

std::string ui_native_health_text(const std::optional<WindowNativeHealth>& health) {
  if (!health) return "visible=Err(no window) minimized=Err(no window) size=Err(no window)";
  return fmt::format("visible=Ok({}) minimized=Ok({}) size=Ok({}x{})", health->visible, health->minimized,
                     health->width, health->height);
}

// Depends on age_s being the first field of ui_frontend_health_text. With an age below the limit,
// "age_s=4 visible=true" and native "N" give "visible=true | N".
std::optional<std::string> ui_health_state(std::string_view frontend, std::string_view native) {
  constexpr std::string_view kAge = "age_s=";
  std::string_view rest = frontend;
  if (!rest.starts_with(kAge)) return std::nullopt;  // no pulse at all, or none readable
  {
    const std::size_t end = rest.find(' ');
    std::int64_t age = 0;
    const std::string_view digits = rest.substr(kAge.size(), end == std::string_view::npos ? end : end - kAge.size());
    std::from_chars(digits.data(), digits.data() + digits.size(), age);
    // An overdue pulse has no key, so it is logged on every pass.
    if (age >= kUiPulseOverdueS) return std::nullopt;
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return fmt::format("{} | {}", rest, native);
}

void ui_diagnostics_thread(const UiDiagnosticsEnv& env) {
  std::optional<std::string> last;
  for (;;) {
    env.sleeper->sleep_for(kUiDiagnosticsEvery);
    if (env.quitting && env.quitting->load()) return;
    if (const auto& presence = env.main_window) {
      // Counted before the look, so that a window made meanwhile ends the sleep below at once.
      const std::uint64_t seen = presence->changes.load();
      // A false answer from wait_past ends the thread; otherwise the loop sleeps a full interval
      // before looking again.
      if (!presence->open.load()) {
        // Closed to the tray: nothing to write until a main window is made again.
        if (!presence->changes.wait_past(seen)) return;
        continue;
      }
    } else if (!env.handle->window_visible(kMainWindowLabel)) {
      continue;  // closed to the tray
    }
    const std::string frontend = env.frontend_health();
    const std::string native = ui_native_health_text(env.handle->window_native_health(kMainWindowLabel));
    auto state = ui_health_state(frontend, native);
    // An empty state never counts as a repeat, and storing it makes the next healthy pass log
    // again.
    if (state && state == last) continue;  // as the last lines said
    last = std::move(state);
    log_line("ui frontend health: " + frontend);
    log_line("ui native health: " + native);
  }
}

}  // namespace kst::desktop::app
