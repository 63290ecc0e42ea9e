#pragma once
// The "web-owner-events" thread: the one consumer of web access's owner events and of its queue
// of pending log lines. New browser sessions reach the pages and a desktop notification; any
// change refreshes the pages' view of web access (the source lets go of the keep-awake hold when
// it hands over the last session's end); the queued lines go into the program's log every 2 s of
// counted time. A browser's user agent and address are outside text: bounded and markup-escaped
// in the notification, escaped in log lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/web/web_events.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/web/web_owner_source.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kWebNotifyTitle = "Kestralon Web";
inline constexpr std::size_t kWebNotifyAgentMaxChars = 120;
inline constexpr std::size_t kWebNotifyIpMaxChars = 64;

using WebOwnerEventSource = ::kst::desktop::web::WebOwnerEventSource;
using WebRunningGate = ::kst::desktop::web::WebRunningGate;

struct WebOwnerEventsEnv {
  std::shared_ptr<AppState> state;
  std::shared_ptr<WebOwnerEventSource> source;
  std::function<void(std::string_view event, std::string payload_json)> emit;  // to every page
  std::function<void(std::string_view title, std::string_view body)> notify_if_enabled;
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;  // ends the loop (for tests and the process's end)
};

// "{agent} on {ip} connected to Kestralon Web", both parts bounded and markup-escaped.
std::string web_session_notify_body(const ::kst::web::WebOwnerEvent& session);

// One pass: drains the events, refreshes the status on a change and, every 8 passes, writes the
// queued log lines. Answers how long to sleep before the next pass.
std::chrono::milliseconds web_owner_events_pass(const WebOwnerEventsEnv& env, std::uint32_t& pass_count);

// The thread body: passes until quitting; while web access is off it waits on the source's gate
// (when it has one) after writing out the queued log lines.
void web_owner_events_thread(const WebOwnerEventsEnv& env);

}  // namespace kst::desktop::app
