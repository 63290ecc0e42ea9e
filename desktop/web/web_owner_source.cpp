#include "desktop/web/web_owner_source.hpp"

namespace kst::desktop::web {

void WebRunningGate::set_running(bool running) {
  {
    std::lock_guard l(m_);
    running_ = running;
  }
  cv_.notify_all();
}

void WebRunningGate::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool WebRunningGate::wait_running() {
  std::unique_lock l(m_);
  ++waiting_;
  cv_.wait(l, [&] { return running_ || closed_; });
  --waiting_;
  return running_ && !closed_;
}

std::size_t WebRunningGate::waiting() {
  std::lock_guard l(m_);
  return waiting_;
}

}  // namespace kst::desktop::web
