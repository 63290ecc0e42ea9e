#include "core/base/change_bell.hpp"

#include <utility>

namespace kst {

std::uint64_t ChangeBell::fetch_add(std::uint64_t n) {
  const std::uint64_t before = count_.fetch_add(n);
  std::vector<std::shared_ptr<ChangeBell>> onward;
  {
    // Taking the lock after the add orders it against a waiter between its check and its sleep,
    // so no ring is missed.
    std::lock_guard l(m_);
    for (const auto& w : onward_)
      if (auto b = w.lock()) onward.push_back(std::move(b));
  }
  cv_.notify_all();
  // Outside the lock: a bell rung from here may pass rings on in turn.
  for (const auto& b : onward) b->fetch_add(n);
  return before;
}

void ChangeBell::pass_on_to(std::weak_ptr<ChangeBell> other) {
  std::lock_guard l(m_);
  std::erase_if(onward_, [](const std::weak_ptr<ChangeBell>& w) { return w.expired(); });
  onward_.push_back(std::move(other));
}

std::optional<std::uint64_t> ChangeBell::wait_past(std::uint64_t seen) {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return closed_ || count_.load() != seen; });
  if (closed_) return std::nullopt;
  return count_.load();
}

std::optional<std::uint64_t> ChangeBell::wait_past_for(std::uint64_t seen, std::chrono::nanoseconds d) {
  std::unique_lock l(m_);
  cv_.wait_for(l, d, [&] { return closed_ || count_.load() != seen; });
  if (closed_) return std::nullopt;
  return count_.load();
}

void ChangeBell::close() {
  {
    std::lock_guard l(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

}  // namespace kst
