#pragma once
// The "web-owner-events" thread: the one consumer of web access's owner events and of its queue
// of pending log lines. New browser sessions reach the pages and a desktop notification; any
// change refreshes the pages' view of web access; a stop releases the keep-awake hold; the queued
// lines go into the program's log every 2 s of counted time. A browser's user agent and address
// are outside text: bounded and markup-escaped in the notification, escaped in log lines.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/app/periodic_tasks.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kWebNotifyTitle = "Kestralon Web";
inline constexpr std::size_t kWebNotifyAgentMaxChars = 120;
inline constexpr std::size_t kWebNotifyIpMaxChars = 64;

struct WebSessionInfo {
  std::string id;
  std::string ip;
  std::string agent;
  std::uint64_t connected_ms = 0;
  std::uint64_t last_active_ms = 0;
};
json::RecordSpec kst_record(const WebSessionInfo*);

enum class WebOwnerEventKind : std::uint8_t {
  kSessionConnected,
  kSessionEnded,
  kStopped,
  kLagged,  // the subscription fell behind and lost events
  kOther,
};

struct WebOwnerEvent {
  WebOwnerEventKind kind = WebOwnerEventKind::kOther;
  WebSessionInfo session;  // kSessionConnected
  std::string reason;      // kStopped
};

// Where the thread waits while web access is off, instead of passing every second: web access
// sets it running when it starts and not running when it stops; the thread's owner closes it for
// good when it stops.
class WebRunningGate {
 public:
  void set_running(bool running);
  void close();
  // Waits until running or closed; true when running.
  bool wait_running();
  std::size_t waiting();  // threads in wait_running now

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool running_ = false;
  bool closed_ = false;
  std::size_t waiting_ = 0;
};

// What web access offers this thread (its subscription is made when the source is created).
class WebOwnerEventSource {
 public:
  virtual ~WebOwnerEventSource() = default;
  // The gate web access keeps; none: the thread passes every second while web access is off.
  virtual std::shared_ptr<WebRunningGate> running_gate() { return nullptr; }
  // The next waiting event, without waiting; none when nothing waits or the broadcast closed.
  virtual std::optional<WebOwnerEvent> try_next() = 0;
  virtual bool running() = 0;
  // The web-access status in its event form (JSON).
  virtual std::string status_json() = 0;
  virtual std::vector<std::string> take_pending_log_lines() = 0;
};

struct WebOwnerEventsEnv {
  std::shared_ptr<AppState> state;
  std::shared_ptr<WebOwnerEventSource> source;
  std::function<void(std::string_view event, std::string payload_json)> emit;  // to every page
  std::function<void(std::string_view title, std::string_view body)> notify_if_enabled;
  TaskSleeper* sleeper = nullptr;
  const std::atomic<bool>* quitting = nullptr;  // ends the loop (for tests and the process's end)
};

// "{agent} on {ip} connected to Kestralon Web", both parts bounded and markup-escaped.
std::string web_session_notify_body(const WebSessionInfo& session);

// One pass: drains the events, refreshes the status on a change and, every 8 passes, writes the
// queued log lines. Answers how long to sleep before the next pass.
std::chrono::milliseconds web_owner_events_pass(const WebOwnerEventsEnv& env, std::uint32_t& pass_count);

// The thread body: passes until quitting; while web access is off it waits on the source's gate
// (when it has one) after writing out the queued log lines.
void web_owner_events_thread(const WebOwnerEventsEnv& env);

}  // namespace kst::desktop::app
