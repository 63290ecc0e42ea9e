#pragma once
// Anonymous telemetry events: a fixed list of (event, detail) pairs, each sent once to the
// telemetry server's "/ping" beside the ping's fields. The caller never waits: events queue for
// the "telemetry-events" thread, which the diagnostics service owns and joins at its stop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::diagnostics {

// Whether (event, detail) is one of the pairs ever sent (exact, case-sensitive).
bool telemetry_event_allowed(std::string_view event, std::string_view detail);

class TelemetryEvents {
 public:
  // `send` posts one body to one API base; its outcome is not reported.
  using Sender = std::function<void(const std::string& base, json::Value body)>;
  explicit TelemetryEvents(Sender send) : send_(std::move(send)) {}
  ~TelemetryEvents() { stop(); }
  TelemetryEvents(const TelemetryEvents&) = delete;
  TelemetryEvents& operator=(const TelemetryEvents&) = delete;

  Status start(platform::ThreadLauncher& threads);
  // Queued for the thread; dropped when it is not running.
  void post(std::string base, json::Value body);
  // Drops what is still queued and joins the thread (after the send in progress, if any).
  void stop();

 private:
  void run();

  Sender send_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, json::Value>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::diagnostics
