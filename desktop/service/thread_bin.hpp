#pragma once
// A feature's short-lived threads (connection workers, races, dials, downloads), owned by one bin:
// finished ones are joined when the next starts, and the rest when the bin is closed or goes, so
// none outlives the object that started it. A closed bin starts nothing more.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::service {

class ThreadBin {
 public:
  explicit ThreadBin(platform::ThreadLauncher& launcher) : launcher_(launcher) {}
  ~ThreadBin() { join_all(); }
  ThreadBin(const ThreadBin&) = delete;
  ThreadBin& operator=(const ThreadBin&) = delete;

  // Fails when the launcher refuses the thread or the bin is closed.
  Status start(std::string name, std::function<void()> body);
  // Threads started and not yet joined.
  std::size_t count();
  void join_all();
  // Refuses every later start, then joins every thread.
  void close_and_join();

 private:
  struct Entry {
    std::unique_ptr<platform::ThreadHandle> handle;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  platform::ThreadLauncher& launcher_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Entry> entries_;
};

}  // namespace kst::desktop::service
