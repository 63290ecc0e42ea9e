#include "desktop/sync/sync_loop_seam.hpp"

#include <variant>

namespace kst::desktop::sync {

bool SyncRequestQueue::post(settings::SyncLoopRequest request) {
  {
    std::lock_guard l(m_);
    if (closed_) return false;
    q_.push_back(std::move(request));
  }
  cv_.notify_one();
  return true;
}

std::optional<settings::SyncLoopRequest> SyncRequestQueue::receive() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return closed_ || !q_.empty(); });
  if (q_.empty()) return std::nullopt;
  auto r = std::move(q_.front());
  q_.pop_front();
  return r;
}

std::optional<settings::SyncLoopRequest> SyncRequestQueue::try_receive() {
  std::lock_guard l(m_);
  if (q_.empty()) return std::nullopt;
  auto r = std::move(q_.front());
  q_.pop_front();
  return r;
}

void SyncRequestQueue::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

Result<std::unique_ptr<platform::ThreadHandle>> StubSyncLoop::spawn(SyncLoopStart start) {
  auto requests = start.requests;
  return threads_.start(platform::ThreadSpec{"sync", 0}, [requests] {
    while (auto r = requests->receive())
      if (std::holds_alternative<settings::ShutdownRequest>(*r)) break;
  });
}

}  // namespace kst::desktop::sync
