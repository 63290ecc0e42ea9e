#include "core/sync/plaintext_cache.hpp"

#include <algorithm>

namespace kst::sync {

std::shared_ptr<const std::string> PlaintextCache::get(std::string_view name) {
  std::lock_guard l(m_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->text;
}

bool PlaintextCache::contains(std::string_view name) {
  std::lock_guard l(m_);
  return entries_.contains(name);
}

void PlaintextCache::drop_locked(Index::iterator it) {
  held_ -= std::min<std::uint64_t>(held_, it->second->text->size());
  const auto slot = it->second;
  entries_.erase(it);  // before the slot, whose name its key views
  order_.erase(slot);
}

void PlaintextCache::put(const std::string& name, std::shared_ptr<const std::string> text) {
  if (!text || text->size() > kPlaintextCacheMaxText || text->size() > budget_) return;
  std::lock_guard l(m_);
  if (auto it = entries_.find(name); it != entries_.end()) drop_locked(it);
  const std::uint64_t len = text->size();
  order_.push_front(Slot{name, std::move(text)});
  entries_.emplace(order_.front().name, order_.begin());
  held_ = held_ + len < held_ ? UINT64_MAX : held_ + len;
  // The newest text fits the budget by itself, so the loop stops before it reaches it.
  while (held_ > budget_ && !order_.empty()) drop_locked(entries_.find(order_.back().name));
}

void PlaintextCache::forget(const std::vector<std::string>& names) {
  std::lock_guard l(m_);
  for (const auto& n : names)
    if (auto it = entries_.find(n); it != entries_.end()) drop_locked(it);
}

std::uint64_t PlaintextCache::held() {
  std::lock_guard l(m_);
  return held_;
}

std::size_t PlaintextCache::size() {
  std::lock_guard l(m_);
  return entries_.size();
}

}  // namespace kst::sync
