#pragma once
// A stop that the loops waiting on it see at once: `wait_for` sleeps on a condition that
// `request_stop` wakes, so a stop never waits out a slice. Shared by the owner that stops and the
// threads that wait (hold it where both outlive the waits, or through a shared_ptr).
//
// A token made over parents stops with the first of them as well as by its own request, so one
// wait ends on either of two stops (a transfer's cancel and the program's quit); `stopped_by` keeps
// which one ended it.
//
// A wait the token cannot end itself (a socket's receive) holds a StopWake, which runs the wait's
// own wake when the stop comes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace kst {

class StopToken {
 public:
  StopToken() = default;
  // Stops when any of `parents` stops (null ones are skipped); every parent must outlive it.
  explicit StopToken(std::initializer_list<const StopToken*> parents);
  ~StopToken();
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Sets the stop and wakes every waiter; later calls change nothing.
  void request_stop() { stop_from(this); }
  bool stop_requested() const { return stopped_.load(); }
  // The flag itself, for readers that take a plain atomic.
  const std::atomic<bool>& flag() const { return stopped_; }
  // The token whose stop came first: this one, or the parent it came through; null while none did.
  const StopToken* stopped_by() const;

  // Waits `d`, or until the stop; true when the whole wait passed with no stop requested.
  bool wait_for(std::chrono::nanoseconds d) const;

 private:
  friend class StopWake;
  void stop_from(const StopToken* cause) const;

  mutable std::mutex m_;
  mutable std::condition_variable wake_;
  mutable std::atomic<bool> stopped_{false};
  mutable const StopToken* cause_ = nullptr;                 // under m_
  mutable std::vector<const StopToken*> children_;           // under m_; each unlinks itself as it goes
  mutable std::vector<const std::function<void()>*> wakes_;  // under m_; each StopWake's own
  std::vector<const StopToken*> parents_;
};

// Runs `wake` once when `token` stops, through a parent too (at once when it has already); never
// after its own end, which waits for a `wake` that is running. `wake` must not touch the token.
// A null token never stops. The token must outlive it.
class StopWake {
 public:
  StopWake(const StopToken* token, std::function<void()> wake);
  ~StopWake();
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  const StopToken* token_;
  const std::function<void()> wake_;
};

// `token->wait_for(d)`, or the whole of `d` asleep when there is no token.
bool stop_wait_for(const StopToken* token, std::chrono::nanoseconds d);
inline bool stop_requested(const StopToken* token) { return token != nullptr && token->stop_requested(); }

}  // namespace kst
