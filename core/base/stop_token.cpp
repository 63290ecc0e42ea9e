#include "core/base/stop_token.hpp"

namespace kst {

void StopToken::request_stop() {
  std::lock_guard l(m_);
  stopped_.store(true);
  wake_.notify_all();
}

bool StopToken::wait_for(std::chrono::nanoseconds d) const {
  std::unique_lock l(m_);
  return !wake_.wait_for(l, d, [this] { return stopped_.load(); });
}

}  // namespace kst
