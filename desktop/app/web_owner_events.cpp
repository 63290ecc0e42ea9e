#include "desktop/app/web_owner_events.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/json/record.hpp"
#include "core/web/web_sessions.hpp"

namespace kst::desktop::app {
namespace {

// 250 ms per pass, counted whatever the sleep was: 8 passes make the 2 s of the log flush.
constexpr std::uint32_t kWebLogFlushPasses = 8;

void web_owner_log_flush(const WebOwnerEventsEnv& env) {
  for (const auto& line : env.source->take_pending_log_lines()) log_line(log_outside(line));
}

}  // namespace

std::string web_session_notify_body(const ::kst::web::WebOwnerEvent& session) {
  // Plain text: the notifier escapes a body's markup once, where it hands it to the desktop.
  return text_strip_controls(session.agent, kWebNotifyAgentMaxChars) + " on " +
         text_strip_controls(session.ip, kWebNotifyIpMaxChars) + " connected to Kestralon Web";
}

std::chrono::milliseconds web_owner_events_pass(const WebOwnerEventsEnv& env, std::uint32_t& pass_count) {
  using Kind = ::kst::web::WebOwnerEventKind;
  bool changed = false;
  while (auto event = env.source->try_next()) {
    changed = true;
    switch (event->kind) {
      case Kind::kSessionConnected:
        if (env.emit)
          env.emit("web-session-connected",
                   json::record_encode(::kst::web::WebSessionInfo{event->id, event->ip, event->agent, 0, 0}));
        if (env.notify_if_enabled) env.notify_if_enabled(kWebNotifyTitle, web_session_notify_body(*event));
        break;
      default:
        break;
    }
  }
  if (changed && env.emit) env.emit("web-status-changed", env.source->status_json());
  if (++pass_count >= kWebLogFlushPasses) {
    pass_count = 0;
    web_owner_log_flush(env);
  }
  return env.source->running() ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
}

void web_owner_events_thread(const WebOwnerEventsEnv& env) {
  std::uint32_t passes = 0;
  for (;;) {
    const auto pause = web_owner_events_pass(env, passes);
    if (env.quitting && env.quitting->load()) return;
    if (auto gate = env.source->running_gate(); gate && !env.source->running()) {
      // What the stop queued goes out now, not after the next start.
      web_owner_log_flush(env);
      passes = 0;
      if (!gate->wait_running()) return;
      continue;
    }
    env.sleeper->sleep_for(pause);
  }
}

}  // namespace kst::desktop::app
