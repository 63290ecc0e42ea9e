#pragma once
// Ends connections whose transfer was cancelled: one thread looks at the watched streams' cancel
// flags every 50 ms and shuts down the stream of a raised one, so a read or write blocked on it
// fails at once. Once shut_all() was called (the runtime stops) every watched stream, and every one
// watched later, is shut down.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::shared_files {

using CancelFlagPtr = std::shared_ptr<const StopToken>;

inline constexpr std::chrono::milliseconds kWatchInterval{50};

class StreamWatch {
 public:
  // Stops watching when it goes.
  class Watching {
   public:
    Watching() = default;
    Watching(StreamWatch* watch, std::uint64_t id) : watch_(watch), id_(id) {}
    Watching(Watching&& o) noexcept : watch_(std::exchange(o.watch_, nullptr)), id_(o.id_) {}
    Watching& operator=(Watching&& o) noexcept;
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() { end(); }
    void end();

   private:
    StreamWatch* watch_ = nullptr;
    std::uint64_t id_ = 0;
  };

  StreamWatch() = default;
  ~StreamWatch() { stop(); }
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  Status start(platform::ThreadLauncher& threads);
  // `cancel` none: the stream is shut down only by shut_all().
  Watching watch(std::shared_ptr<platform::TcpStream> stream, CancelFlagPtr cancel);
  void shut_all();
  // Ends the thread and waits for it.
  void stop();

 private:
  struct Entry {
    std::shared_ptr<platform::TcpStream> stream;
    CancelFlagPtr cancel;
  };
  void loop();
  void unwatch(std::uint64_t id);

  std::mutex m_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
  bool all_shut_ = false;
  bool ending_ = false;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::shared_files
