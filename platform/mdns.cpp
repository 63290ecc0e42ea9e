/*
 * Looks up TXT values and passes browse events between threads through a queue guarded by one
 * mutex. Producers push and signal after releasing the lock; consumers wait until an event or the
 * close arrives, and closing wakes all of them.
 */
#include "platform/mdns.hpp"

namespace kst::platform {

std::optional<std::string> mdns_txt_find(const MdnsTxt& txt, std::string_view key) {
  for (const auto& e : txt)
    if (e.key == key) return e.value;
  return std::nullopt;
}

void MdnsEvents::push(MdnsBrowseEvent e) {
  {
    std::lock_guard l(m_);
    if (closed_) return;
    queue_.push_back(std::move(e));
  }
  cv_.notify_one();
}

void MdnsEvents::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<MdnsBrowseEvent> MdnsEvents::next() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
  // Woken with an empty queue means closed; events queued before the close are still handed out
  // first.
  if (queue_.empty()) return std::nullopt;
  auto e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::optional<MdnsBrowseEvent> MdnsEvents::next_for(std::chrono::milliseconds timeout) {
  std::unique_lock l(m_);
  if (!cv_.wait_for(l, timeout, [&] { return closed_ || !queue_.empty(); }) || queue_.empty()) return std::nullopt;
  auto e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

bool MdnsEvents::closed() const {
  std::lock_guard l(m_);
  return closed_;
}

}  // namespace kst::platform
