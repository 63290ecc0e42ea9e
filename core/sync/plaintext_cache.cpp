#include "core/sync/plaintext_cache.hpp"

#include <algorithm>

namespace kst::sync {

std::shared_ptr<const std::string> PlaintextCache::get(std::string_view name) {
  std::lock_guard l(m_);
  ++tick_;
  auto it = entries_.find(std::string(name));
  if (it == entries_.end()) return nullptr;
  it->second.stamp = tick_;
  return it->second.text;
}

void PlaintextCache::drop_locked(std::unordered_map<std::string, Slot>::iterator it) {
  held_ -= std::min<std::uint64_t>(held_, it->second.text->size());
  entries_.erase(it);
}

void PlaintextCache::put(const std::string& name, std::shared_ptr<const std::string> text) {
  if (!text || text->size() > kPlaintextCacheMaxText || text->size() > budget_) return;
  std::lock_guard l(m_);
  ++tick_;
  if (auto it = entries_.find(name); it != entries_.end()) drop_locked(it);
  const std::uint64_t len = text->size();
  entries_.emplace(name, Slot{std::move(text), tick_});
  held_ = held_ + len < held_ ? UINT64_MAX : held_ + len;
  while (held_ > budget_ && !entries_.empty()) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
    drop_locked(oldest);
  }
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
