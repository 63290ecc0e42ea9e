#include "desktop/sync/recent_history.hpp"

#include <algorithm>
#include <set>

namespace kst::desktop::sync {

void MemoryRecentHistory::push(RecentClip clip, std::size_t limit) {
  std::lock_guard l(m_);
  std::erase_if(list_, [&](const RecentClip& c) { return c.name == clip.name; });
  list_.push_front(std::move(clip));
  while (list_.size() > limit && limit > 0) {
    auto victim = std::find_if(list_.rbegin(), list_.rend(), [](const RecentClip& c) { return !c.pinned; });
    if (victim == list_.rend()) break;
    list_.erase(std::next(victim).base());
  }
}

void MemoryRecentHistory::remove(const std::vector<std::string>& names) {
  std::lock_guard l(m_);
  const std::set<std::string, std::less<>> gone(names.begin(), names.end());
  std::erase_if(list_, [&](const RecentClip& c) { return gone.contains(c.name); });
  ++changes_;
}

void MemoryRecentHistory::clear() {
  std::lock_guard l(m_);
  list_.clear();
  ++changes_;
}

void MemoryRecentHistory::set_pinned(const std::string& name, bool pinned) {
  std::lock_guard l(m_);
  for (auto& c : list_)
    if (c.name == name) c.pinned = pinned;
}

std::optional<kst::sync::PreviousCapture> MemoryRecentHistory::newest() {
  std::lock_guard l(m_);
  if (list_.empty()) return std::nullopt;
  const auto& c = list_.front();
  return kst::sync::PreviousCapture{c.name, c.device, c.mime, c.time_ms, c.pinned};
}

std::optional<std::string> MemoryRecentHistory::name_for_content(const std::string& mime,
                                                                 const crypto::Bytes32& digest) {
  std::lock_guard l(m_);
  for (const auto& c : list_)
    if (c.mime == mime && c.content == digest) return c.name;
  return std::nullopt;
}

std::vector<RecentClip> MemoryRecentHistory::snapshot() {
  std::lock_guard l(m_);
  return {list_.begin(), list_.end()};
}

std::uint64_t MemoryRecentHistory::changes() {
  std::lock_guard l(m_);
  return changes_;
}

}  // namespace kst::desktop::sync
