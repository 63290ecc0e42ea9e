#include "desktop/sync/recent_history.hpp"

#include <algorithm>
#include <set>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "desktop/history/clip_thumbnail.hpp"

namespace kst::desktop::sync {

namespace {

bool recent_same_content(const history::HistoryEntry& a, const history::HistoryEntry& b) {
  return a.mime == b.mime && a.content == b.content;
}

}  // namespace

void SharedRecentHistory::push(RecentClip clip, ByteView payload, std::size_t limit) {
  history::HistoryEntry e;
  e.id = shared_.next_id.fetch_add(1);
  e.name = std::move(clip.name);
  e.ts = clip.time_ms;
  e.device = std::move(clip.device);
  e.mime = std::move(clip.mime);
  e.preview = std::move(clip.preview);
  e.saved = clip.saved;
  e.saved_path = std::move(clip.saved_path);
  e.pinned = clip.pinned;
  // Thumbnail and hash before the lock: the list's readers never wait on them.
  if (e.mime == "image/png")
    if (auto thumb = history::preview_thumbnail(payload, kRecentThumbSide)) e.thumb = base64_encode(thumb.value());
  e.content = crypto::core_sha256(payload);

  std::optional<history::WebClipItem> announce;
  {
    auto q = shared_.recent.lock();
    if (q.was_poisoned()) {
      shared_.history_change_count.fetch_add(1);
      return;
    }
    auto same = std::find_if(q->begin(), q->end(), [&](const auto& x) { return recent_same_content(x, e); });
    if (same != q->end()) {
      e.pinned = e.pinned || same->pinned;
      if (e.name.empty()) e.name = same->name;
    }
    std::erase_if(*q,
                  [&](const auto& x) { return recent_same_content(x, e) || (!e.name.empty() && x.name == e.name); });
    q->push_front(std::move(e));
    std::size_t unpinned = std::count_if(q->begin(), q->end(), [](const auto& x) { return !x.pinned; });
    for (auto it = q->end(); unpinned > limit && it != q->begin();) {
      --it;
      if (it->pinned) continue;
      it = q->erase(it);
      --unpinned;
    }
    if (!q->empty() && q->front().name.size() > 0 && web_ && web_->running()) {
      const auto& f = q->front();
      announce = history::web_clip_item_new(f.name, f.mime, f.device, static_cast<std::int64_t>(f.ts), f.pinned);
    }
  }
  shared_.history_change_count.fetch_add(1);
  // Decoded outside the queue's lock: a large file set must not hold up the list's readers.
  if (announce) {
    const std::string mime = announce->mime;
    web_->added(history::web_clip_item_decode(std::move(*announce), mime, payload));
  }
}

void SharedRecentHistory::remove(const std::vector<std::string>& names) {
  const std::set<std::string, std::less<>> gone(names.begin(), names.end());
  bool shorter = false;
  {
    auto q = shared_.recent.lock();
    if (!q.was_poisoned()) shorter = std::erase_if(*q, [&](const auto& x) { return gone.contains(x.name); }) > 0;
  }
  // One name is a deletion, told whatever the list held; a list of names is the limits pass,
  // told only when it removed something.
  if (names.size() != 1 && !shorter) return;
  shared_.history_change_count.fetch_add(1);
  if (web_)
    for (const auto& n : names) web_->removed(n);
}

void SharedRecentHistory::clear() {
  {
    auto q = shared_.recent.lock();
    q->clear();
  }
  shared_.history_change_count.fetch_add(1);
}

void SharedRecentHistory::set_pinned(const std::string& name, bool pinned) {
  {
    auto q = shared_.recent.lock();
    if (!q.was_poisoned()) {
      auto it = std::find_if(q->begin(), q->end(), [&](const auto& x) { return x.name == name; });
      if (it != q->end()) it->pinned = pinned;
    }
  }
  shared_.history_change_count.fetch_add(1);
  if (web_) web_->pinned(name, pinned);
}

std::optional<kst::sync::PreviousCapture> SharedRecentHistory::newest() {
  auto q = shared_.recent.lock();
  if (q.was_poisoned() || q->empty()) return std::nullopt;
  const auto& x = q->front();
  return kst::sync::PreviousCapture{x.name, x.device, x.mime, x.ts, x.pinned};
}

std::optional<std::string> SharedRecentHistory::name_for_content(const std::string& mime,
                                                                 const crypto::Bytes32& digest) {
  auto q = shared_.recent.lock();
  if (q.was_poisoned()) return std::nullopt;
  for (const auto& x : *q)
    if (x.mime == mime && x.content == digest && !x.name.empty()) return x.name;
  return std::nullopt;
}

std::vector<history::HistoryEntry> SharedRecentHistory::snapshot() {
  auto q = shared_.recent.lock();
  return {q->begin(), q->end()};
}

}  // namespace kst::desktop::sync
