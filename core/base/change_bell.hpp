#pragma once
// A count of changes that a thread can sleep on instead of reading it on a timer: a resident
// program that checks "did anything change?" every second pays a wake-up each time even when
// nothing did. Writers add to it as they would to an atomic counter; a waiter blocks until the
// count moves past what it last saw, or until the bell is closed. A bell may pass each of its
// rings on to other bells (a watcher of several sources waits on one bell they all reach).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kst {

class ChangeBell {
 public:
  ChangeBell() = default;
  ChangeBell(const ChangeBell&) = delete;
  ChangeBell& operator=(const ChangeBell&) = delete;

  // The changes so far; never waits.
  std::uint64_t load() const { return count_.load(); }
  // Adds `n` changes, wakes every waiter and rings the bells it passes rings on to; answers the
  // count before, as an atomic's fetch_add does.
  std::uint64_t fetch_add(std::uint64_t n);
  std::uint64_t ring() { return fetch_add(1); }
  ChangeBell& operator++() {
    fetch_add(1);
    return *this;
  }

  // Every later ring of this bell also rings `other`, for as long as `other` lives.
  void pass_on_to(std::weak_ptr<ChangeBell> other);

  // Blocks until the count differs from `seen`; the count then, or none once the bell is closed.
  std::optional<std::uint64_t> wait_past(std::uint64_t seen);
  // The same, waiting at most `d`: the count then (still `seen` when the time ran out).
  std::optional<std::uint64_t> wait_past_for(std::uint64_t seen, std::chrono::nanoseconds d);
  // Ends every wait, now and later (a program stopping).
  void close();

 private:
  std::atomic<std::uint64_t> count_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool closed_ = false;                            // m_
  std::vector<std::weak_ptr<ChangeBell>> onward_;  // m_
};

}  // namespace kst
