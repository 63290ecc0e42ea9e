/*
 * Runs pairing bodies on launched threads and keeps each handle beside a shared done flag that its
 * thread sets after the body returns. Starting or counting first joins what has finished; join_all
 * waits for the rest. The mutex guards the list alone, and joins happen outside it.
 */
#include "desktop/pairing/pair_threads.hpp"

namespace kst::desktop::pairing {

Status PairThreads::start(std::string name, std::function<void()> body) {
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  KST_TRY(auto handle, launcher_.start({std::move(name), 0}, [done, body = std::move(body)] {
    body();
    done->store(true);
  }));
  std::lock_guard lock(mutex_);
  entries_.push_back({std::move(handle), std::move(done)});
  return {};
}

std::size_t PairThreads::count() {
  reap();
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void PairThreads::reap() {
  std::vector<Entry> finished;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](Entry& e) {
      if (!e.done->load()) return false;
      finished.push_back(std::move(e));
      return true;
    });
  }
  for (auto& e : finished) e.handle->join();
}

void PairThreads::join_all() {
  // Repeats because a body being joined may itself start another thread; only an empty list ends
  // the wait.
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

}  // namespace kst::desktop::pairing
