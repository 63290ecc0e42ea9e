#pragma once
// The channel a command waits on for the sync loop's answers: one sending end that the request
// carries to the loop, one receiving end the command keeps. Dropping the sending end closes the
// channel, so a loop that ends or discards the request wakes the waiter at once. Waits are
// measured on the injected clock.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/clock.hpp"

namespace kst::desktop::history {

namespace loop_channel_detail {
template <class T>
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<T> queue;
  bool closed = false;
};
}  // namespace loop_channel_detail

template <class T>
class LoopSender {
 public:
  LoopSender() = default;
  explicit LoopSender(std::shared_ptr<loop_channel_detail::State<T>> s) : s_(std::move(s)) {}
  LoopSender(LoopSender&&) noexcept = default;
  LoopSender& operator=(LoopSender&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  ~LoopSender() { close(); }

  void send(T value) {
    if (!s_) return;
    {
      std::lock_guard l(s_->m);
      s_->queue.push_back(std::move(value));
    }
    s_->cv.notify_all();
  }
  // Wakes the waiter without a message, so it looks at the clock again (tests that move it).
  void nudge() {
    if (s_) s_->cv.notify_all();
  }
  void close() {
    if (!s_) return;
    {
      std::lock_guard l(s_->m);
      s_->closed = true;
    }
    s_->cv.notify_all();
    s_.reset();
  }

 private:
  std::shared_ptr<loop_channel_detail::State<T>> s_;
};

enum class LoopReceive : std::uint8_t { kMessage, kTimedOut, kClosed };

template <class T>
class LoopReceiver {
 public:
  explicit LoopReceiver(std::shared_ptr<loop_channel_detail::State<T>> s) : s_(std::move(s)) {}

  // The next message, or why there is none by `deadline` (a monotonic instant of `clock`).
  // Messages sent before the sender closed are still delivered.
  std::pair<LoopReceive, std::optional<T>> receive_until(const Clock& clock,
                                                         std::chrono::steady_clock::time_point deadline) {
    std::unique_lock l(s_->m);
    for (;;) {
      if (!s_->queue.empty()) {
        T v = std::move(s_->queue.front());
        s_->queue.pop_front();
        return {LoopReceive::kMessage, std::move(v)};
      }
      if (s_->closed) return {LoopReceive::kClosed, std::nullopt};
      const auto now = clock.monotonic();
      if (now >= deadline) return {LoopReceive::kTimedOut, std::nullopt};
      // Real time bounds each wait so that a clock moved by a test is seen soon.
      const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(20));
      s_->cv.wait_for(l, slice);
    }
  }

 private:
  std::shared_ptr<loop_channel_detail::State<T>> s_;
};

template <class T>
std::pair<LoopSender<T>, LoopReceiver<T>> loop_channel() {
  auto s = std::make_shared<loop_channel_detail::State<T>>();
  return {LoopSender<T>(s), LoopReceiver<T>(s)};
}

}  // namespace kst::desktop::history
