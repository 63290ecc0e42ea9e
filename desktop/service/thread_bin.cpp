/*
 * Runs each body on its own thread and pairs its handle with a shared done flag, so finished
 * threads can be picked out without blocking on running ones.
 */
#include "desktop/service/thread_bin.hpp"

namespace kst::desktop::service {

Status ThreadBin::start(std::string name, std::function<void()> body) {
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  if (closed_) return Error("the threads of this part have stopped");
  // Started under the lock, so a close waits for it and then joins it.
  KST_TRY(auto handle, launcher_.start({std::move(name), 0}, [done, body = std::move(body)] {
    body();
    done->store(true);
  }));
  entries_.push_back({std::move(handle), std::move(done)});
  return {};
}

std::size_t ThreadBin::count() {
  reap();
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void ThreadBin::reap() {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](Entry& e) {
      if (!e.done->load()) return false;
      finished.push_back(std::move(e));
      return true;
    });
  }
  // Joined after the lock is released. A body that calls start is not joined by itself here,
  // because its own flag is still false.
  for (auto& e : finished) e.handle->join();
}

void ThreadBin::join_all() {
  // A running body may add a thread while these joins wait, so passes repeat until one finds no
  // entries.
  for (;;) {
    std::vector<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(entries_);
    }
    if (all.empty()) return;
    for (auto& e : all) e.handle->join();
  }
}

void ThreadBin::close_and_join() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  join_all();
}

}  // namespace kst::desktop::service
