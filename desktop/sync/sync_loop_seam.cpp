/*
 * Passes requests between threads through a deque under one mutex. A post signals twice: the
 * condition variable for a receiver blocked in receive(), and the wake for one sleeping outside
 * the queue. Closing signals both as well, and the closed flag is never taken back.
 */
#include "desktop/sync/sync_loop_seam.hpp"

#include <variant>

namespace kst::desktop::sync {

bool SyncRequestQueue::post(settings::SyncLoopRequest request) { return post_request(LoopRequest(std::move(request))); }

bool SyncRequestQueue::closed() {
  std::lock_guard l(m_);
  return closed_;
}

void SyncRequestQueue::set_wake(std::shared_ptr<platform::ChangeWake> wake) {
  std::lock_guard l(m_);
  wake_ = std::move(wake);
}

bool SyncRequestQueue::post_request(LoopRequest request) {
  std::shared_ptr<platform::ChangeWake> wake;
  {
    std::lock_guard l(m_);
    if (closed_) return false;
    q_.push_back(std::move(request));
    // Copied under the lock and rung after it: the copy keeps the wake alive if set_wake replaces
    // it meanwhile, and the woken thread does not run into a held m_.
    wake = wake_;
  }
  cv_.notify_one();
  if (wake) wake->ring();
  return true;
}

std::optional<LoopRequest> SyncRequestQueue::receive() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return closed_ || !q_.empty(); });
  if (q_.empty()) return std::nullopt;
  auto r = std::move(q_.front());
  q_.pop_front();
  return r;
}

std::optional<LoopRequest> SyncRequestQueue::try_receive() {
  std::lock_guard l(m_);
  if (q_.empty()) return std::nullopt;
  auto r = std::move(q_.front());
  q_.pop_front();
  return r;
}

void SyncRequestQueue::close() {
  std::shared_ptr<platform::ChangeWake> wake;
  {
    std::lock_guard l(m_);
    closed_ = true;
    wake = wake_;
  }
  cv_.notify_all();
  if (wake) wake->ring();
}

}  // namespace kst::desktop::sync
