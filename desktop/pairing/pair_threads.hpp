#pragma once
// The short-lived threads of pairing (connection workers, connect races, dials, accepts), owned
// by one bin: finished ones are joined when the next starts, and the rest when the bin goes, so
// none outlives the object that started it and a race's losers never hold up its winner.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::pairing {

class PairThreads {
 public:
  explicit PairThreads(platform::ThreadLauncher& launcher) : launcher_(launcher) {}
  ~PairThreads() { join_all(); }
  PairThreads(const PairThreads&) = delete;
  PairThreads& operator=(const PairThreads&) = delete;

  Status start(std::string name, std::function<void()> body);
  // Threads started and not yet joined.
  std::size_t count();
  void join_all();

 private:
  struct Entry {
    std::unique_ptr<platform::ThreadHandle> handle;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap();

  platform::ThreadLauncher& launcher_;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace kst::desktop::pairing
