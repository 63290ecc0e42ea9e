/*
 * Keeps the watched streams in a map under one mutex. watch() adds an entry and returns a Watching
 * that takes it out again when it ends, while the thread begun by start() sweeps the map until
 * stop() joins it. A Watching holds a plain pointer back, so it must end before its StreamWatch
 * goes.
 */
#include "desktop/shared_files/stream_watch.hpp"

namespace kst::desktop::shared_files {

StreamWatch::Watching& StreamWatch::Watching::operator=(Watching&& o) noexcept {
  if (this != &o) {
    end();
    watch_ = std::exchange(o.watch_, nullptr);
    id_ = o.id_;
  }
  return *this;
}

void StreamWatch::Watching::end() {
  // The pointer is cleared before the call, so a second end() does nothing.
  if (watch_ != nullptr) std::exchange(watch_, nullptr)->unwatch(id_);
}

Status StreamWatch::start(platform::ThreadLauncher& threads) {
  KST_TRY(thread_, threads.start({"share-watch", 0}, [this] { loop(); }));
  return {};
}

StreamWatch::Watching StreamWatch::watch(std::shared_ptr<platform::TcpStream> stream, CancelFlagPtr cancel) {
  std::lock_guard lock(m_);
  if (all_shut_) stream->shutdown();
  const std::uint64_t id = next_++;
  entries_.emplace(id, Entry{std::move(stream), std::move(cancel)});
  return Watching(this, id);
}

void StreamWatch::unwatch(std::uint64_t id) {
  std::lock_guard lock(m_);
  // An id the sweep has already dropped is simply not found.
  entries_.erase(id);
}

void StreamWatch::shut_all() {
  std::lock_guard lock(m_);
  all_shut_ = true;
  for (auto& [id, e] : entries_) e.stream->shutdown();
}

void StreamWatch::stop() {
  {
    std::lock_guard lock(m_);
    // Set under the mutex, so the loop cannot miss it between its test and its wait.
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_) std::exchange(thread_, nullptr)->join();
}

void StreamWatch::loop() {
  std::unique_lock lock(m_);
  while (!ending_) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.cancel && it->second.cancel->stop_requested()) {
        it->second.stream->shutdown();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    wake_.wait_for(lock, kWatchInterval, [this] { return ending_; });
  }
}

}  // namespace kst::desktop::shared_files
