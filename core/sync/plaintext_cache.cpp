#include "core/sync/plaintext_cache.hpp"

#include <algorithm>

namespace kst::sync {

std::shared_ptr<const std::string> PlaintextCache::get(std::string_view name) {
  std::lock_guard l(m_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  it->second->used = uses_++;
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
  std::lock_guard l(m_);
  put_locked(name, std::move(text), UINT64_MAX);
}

void PlaintextCache::put_keeping_since(const std::string& name, std::shared_ptr<const std::string> text,
                                       std::uint64_t mark) {
  std::lock_guard l(m_);
  put_locked(name, std::move(text), mark);
}

std::uint64_t PlaintextCache::mark() {
  std::lock_guard l(m_);
  return uses_;
}

void PlaintextCache::put_locked(const std::string& name, std::shared_ptr<const std::string> text,
                                std::uint64_t keep_from) {
  if (!text || text->size() > kPlaintextCacheMaxText || text->size() > budget_) return;
  const std::uint64_t len = text->size();
  // No room without evicting a text to keep: refused before any lookup, which is every put of a
  // long search once the budget is spent (a text already held under the name stays).
  if (held_ + len > budget_ && !order_.empty() && order_.back().used >= keep_from) return;
  if (auto it = entries_.find(name); it != entries_.end()) drop_locked(it);
  // Room first, from the least recently used end, stopping at a text that is to be kept.
  while (held_ + len > budget_ && !order_.empty()) {
    if (order_.back().used >= keep_from) return;
    drop_locked(entries_.find(order_.back().name));
  }
  order_.push_front(Slot{name, std::move(text), uses_++});
  entries_.emplace(order_.front().name, order_.begin());
  held_ += len;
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
