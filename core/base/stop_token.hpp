#pragma once
// A stop that the loops waiting on it see at once: `wait_for` sleeps on a condition that
// `request_stop` wakes, so a stop never waits out a slice. Shared by the owner that stops and the
// threads that wait (hold it where both outlive the waits, or through a shared_ptr).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kst {

class StopToken {
 public:
  StopToken() = default;
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Sets the stop and wakes every waiter; later calls change nothing.
  void request_stop();
  bool stop_requested() const { return stopped_.load(); }
  // The flag itself, for readers that take a plain atomic.
  const std::atomic<bool>& flag() const { return stopped_; }

  // Waits `d`, or until the stop; true when the whole wait passed with no stop requested.
  bool wait_for(std::chrono::nanoseconds d) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
};

}  // namespace kst
