#pragma once
// What web access offers the desktop's notifier thread ("web-owner-events"): the hub's owner
// events (a browser signed in or out, everything ended, something changed), the status in its
// event form, the web log lines waiting for the program's log, and a gate the thread waits on
// while web access is off.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/web/web_events.hpp"

namespace kst::desktop::web {

// Web access sets it running when it starts and not running when it stops; the thread's owner
// closes it for good when it stops.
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

class WebOwnerEventSource {
 public:
  virtual ~WebOwnerEventSource() = default;
  // The gate web access keeps; none: the thread passes every second while web access is off.
  virtual std::shared_ptr<WebRunningGate> running_gate() { return nullptr; }
  // The next waiting event, without waiting; none when nothing waits. Events lost to a lag come
  // back as one kChanged, so the status is read again.
  virtual std::optional<::kst::web::WebOwnerEvent> try_next() = 0;
  virtual bool running() = 0;
  // The web-access status in its event form (JSON).
  virtual std::string status_json() = 0;
  virtual std::vector<std::string> take_pending_log_lines() = 0;
};

}  // namespace kst::desktop::web
