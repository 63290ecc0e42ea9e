#include "core/base/stop_token.hpp"

#include <algorithm>
#include <thread>

namespace kst {

StopToken::StopToken(std::initializer_list<const StopToken*> parents) {
  for (const StopToken* p : parents) {
    if (p == nullptr || std::ranges::find(parents_, p) != parents_.end()) continue;
    parents_.push_back(p);
    // A parent locks before its children, here as in its stop: the links form no cycle.
    std::lock_guard l(p->m_);
    p->children_.push_back(this);
    if (p->stopped_.load()) stop_from(p);
  }
}

StopToken::~StopToken() {
  for (const StopToken* p : parents_) {
    std::lock_guard l(p->m_);
    std::erase(p->children_, this);
  }
}

void StopToken::stop_from(const StopToken* cause) const {
  std::lock_guard l(m_);
  if (stopped_.load()) return;
  cause_ = cause;
  // The children first: whoever reads this token as stopped finds each of its children stopped too.
  for (const StopToken* c : children_) c->stop_from(this);
  stopped_.store(true);
  wake_.notify_all();
  for (const auto* w : wakes_) (*w)();
}

const StopToken* StopToken::stopped_by() const {
  std::lock_guard l(m_);
  return cause_;
}

bool StopToken::wait_for(std::chrono::nanoseconds d) const {
  std::unique_lock l(m_);
  return !wake_.wait_for(l, d, [this] { return stopped_.load(); });
}

StopWake::StopWake(const StopToken* token, std::function<void()> wake)
    : token_(wake ? token : nullptr), wake_(std::move(wake)) {
  if (token_ == nullptr) return;
  std::lock_guard l(token_->m_);
  if (token_->stopped_.load()) {
    wake_();
    return;
  }
  token_->wakes_.push_back(&wake_);
}

StopWake::~StopWake() {
  if (token_ == nullptr) return;
  std::lock_guard l(token_->m_);
  std::erase(token_->wakes_, &wake_);
}

bool stop_wait_for(const StopToken* token, std::chrono::nanoseconds d) {
  if (token != nullptr) return token->wait_for(d);
  std::this_thread::sleep_for(d);
  return true;
}

}  // namespace kst
