#pragma once
// An unbounded queue between threads with any number of producers and one consumer. Closing it
// wakes the consumer, which still takes what is left; nothing is pushed after that.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace kst::desktop::app {

template <class T>
class ClosableQueue {
 public:
  // False once closed.
  bool push(T item) {
    std::lock_guard l(m_);
    if (closed_) return false;
    queue_.push_back(std::move(item));
    cv_.notify_one();
    return true;
  }
  // Waits for the next item; none once closed and empty.
  std::optional<T> wait_next() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !queue_.empty() || closed_; });
    return pop_locked();
  }
  std::optional<T> try_next() {
    std::lock_guard l(m_);
    return pop_locked();
  }
  void close() {
    std::lock_guard l(m_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard l(m_);
    return closed_ && queue_.empty();
  }

 private:
  std::optional<T> pop_locked() {
    if (queue_.empty()) return std::nullopt;
    T item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace kst::desktop::app
