#pragma once
// Ends a blocked send the moment its cancel flag is set. A send waits inside a socket write for as
// long as the link's time-out (30 s) when the other device vanished; looking at the flag between
// chunks cannot reach it there. While a watch lives, a thread of its own looks at the flag every
// kCancelLook and, once it is set, calls `abort` (which closes the connection, so the blocked read
// or write returns). The watch stops and joins its thread when dropped, at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/threads.hpp"

namespace kst::desktop::filesend {

inline constexpr std::chrono::milliseconds kCancelLook{100};

class SendCancelWatch {
 public:
  // Without a thread (the system refused one) the watch does nothing and the send falls back on
  // the flag it looks at between chunks.
  SendCancelWatch(platform::ThreadLauncher& threads, const std::atomic<bool>& cancel, std::function<void()> abort);
  ~SendCancelWatch();
  SendCancelWatch(const SendCancelWatch&) = delete;
  SendCancelWatch& operator=(const SendCancelWatch&) = delete;

 private:
  void watch();

  const std::atomic<bool>& cancel_;
  std::function<void()> abort_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::filesend
