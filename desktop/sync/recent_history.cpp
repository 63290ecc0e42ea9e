#include "desktop/sync/recent_history.hpp"

#include <memory>
#include <set>
#include <string_view>

#include "core/base/encoding.hpp"
#include "core/clip/png_thumbnail.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/search_filter.hpp"
#include "core/sync/search_text.hpp"

namespace kst::desktop::sync {

history::HistoryEntry recent_entry_of(RecentClip clip, ByteView payload) {
  history::HistoryEntry e;
  e.name = std::move(clip.name);
  e.ts = clip.time_ms;
  e.device = std::move(clip.device);
  e.mime = std::move(clip.mime);
  e.preview = std::move(clip.preview);
  e.saved = clip.saved;
  e.saved_path = std::move(clip.saved_path);
  e.pinned = clip.pinned;
  // Thumbnail, hash and search filter before the lock: the list's readers never wait on them.
  const auto kind = format::clip_content_kind(e.mime);
  if (kind == format::ClipContentKind::kPng)
    if (auto thumb = clip::preview_thumbnail(payload, kRecentThumbSide)) e.thumb = base64_encode(thumb.value());
  e.content = crypto::core_sha256(payload);
  e.search_filter = kst::sync::search_filter_of_clip(e.mime, e.preview, payload);
  // The text as the search compares it, which the list keeps while its budget allows.
  if (format::clip_content_is_text(kind) && payload.size() <= history::kRecentTextMax)
    e.search_text.lowered = std::make_shared<const std::string>(kst::sync::search_lower_clip_text(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())));
  return e;
}

namespace {

// One insert under the list's lock; the front entry to announce to web access, when it runs.
std::optional<history::WebClipItem> recent_insert_locked(history::RecentList& q, history::HistoryEntry e,
                                                         std::size_t limit, RecentWebEvents* web) {
  // Hash lookups only: a start-up replays the whole stored history through here.
  if (const auto* same = q.find_content(e.mime, e.content)) {
    e.pinned = e.pinned || same->pinned;
    if (e.name.empty()) e.name = same->name;
  }
  q.erase_content(e.mime, e.content);
  if (!e.name.empty()) q.erase_name(e.name);
  q.push_front(std::move(e));
  q.trim_unpinned(limit);
  if (q.empty() || q.front().name.empty() || !web || !web->running()) return std::nullopt;
  const auto& f = q.front();
  return history::web_clip_item_new(f.name, f.mime, f.device, static_cast<std::int64_t>(f.ts), f.pinned);
}

// Decoded outside the queue's lock: a large file set must not hold up the list's readers.
void recent_announce(RecentWebEvents* web, history::WebClipItem item, ByteView payload) {
  const std::string mime = item.mime;
  web->added(history::web_clip_item_decode(std::move(item), mime, payload));
}

}  // namespace

void recent_history_insert(history::HistoryShared& shared, history::HistoryEntry e, ByteView payload, std::size_t limit,
                           RecentWebEvents* web) {
  // Numbered in the order the list takes them, whichever thread made them.
  e.id = shared.next_id.fetch_add(1);
  std::optional<history::WebClipItem> announce;
  {
    auto q = shared.recent.lock();
    if (q.was_poisoned()) {
      shared.history_change_count.fetch_add(1);
      return;
    }
    announce = recent_insert_locked(*q, std::move(e), limit, web);
  }
  shared.history_change_count.fetch_add(1);
  if (announce) recent_announce(web, std::move(*announce), payload);
}

void recent_history_insert_run(history::HistoryShared& shared, std::span<RecentInsert> run, std::size_t limit,
                               RecentWebEvents* web) {
  if (run.empty()) return;
  std::vector<std::pair<history::WebClipItem, ByteView>> announced;
  {
    auto q = shared.recent.lock();
    if (!q.was_poisoned())
      for (RecentInsert& in : run) {
        in.entry.id = shared.next_id.fetch_add(1);
        if (auto item = recent_insert_locked(*q, std::move(in.entry), limit, web))
          announced.emplace_back(std::move(*item), in.payload);
      }
  }
  // One change for the run: whoever follows the count (the tray, an open page) reads once.
  shared.history_change_count.fetch_add(1);
  for (auto& [item, payload] : announced) recent_announce(web, std::move(item), payload);
}

void recent_history_push(history::HistoryShared& shared, RecentClip clip, ByteView payload, std::size_t limit,
                         RecentWebEvents* web) {
  recent_history_insert(shared, recent_entry_of(std::move(clip), payload), payload, limit, web);
}

std::shared_ptr<RecentWebEvents> SharedRecentHistory::web() {
  if (web_) return web_;
  return *shared_.web_events.lock();
}

void SharedRecentHistory::push(RecentClip clip, ByteView payload, std::size_t limit) {
  const auto web_events = web();
  recent_history_push(shared_, std::move(clip), payload, limit, web_events.get());
}

void SharedRecentHistory::push_entries(std::span<RecentInsert> run, std::size_t limit) {
  const auto web_events = web();
  recent_history_insert_run(shared_, run, limit, web_events.get());
}

void SharedRecentHistory::remove(const std::vector<std::string>& names) {
  const std::set<std::string, std::less<>> gone(names.begin(), names.end());
  bool shorter = false;
  {
    auto q = shared_.recent.lock();
    if (!q.was_poisoned())
      for (const auto& n : gone) shorter = q->erase_name(n) > 0 || shorter;
  }
  // One name is a deletion, told whatever the list held; a list of names is the limits pass,
  // told only when it removed something.
  if (names.size() != 1 && !shorter) return;
  shared_.history_change_count.fetch_add(1);
  if (const auto web_events = web())
    for (const auto& n : names) web_events->removed(n);
}

void SharedRecentHistory::clear() {
  {
    auto q = shared_.recent.lock();
    q->clear();
  }
  shared_.history_change_count.fetch_add(1);
  if (const auto web_events = web()) web_events->resync();
}

void SharedRecentHistory::set_pinned(const std::string& name, bool pinned) {
  {
    auto q = shared_.recent.lock();
    if (!q.was_poisoned()) q->set_pinned(name, pinned);
  }
  shared_.history_change_count.fetch_add(1);
  if (const auto web_events = web()) web_events->pinned(name, pinned);
}

void SharedRecentHistory::reserve(std::size_t more) {
  auto q = shared_.recent.lock();
  if (!q.was_poisoned()) q->reserve(more);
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
  // One entry per content: the one the index finds is the only one.
  const auto* x = q->find_content(mime, digest);
  if (!x || x->name.empty()) return std::nullopt;
  return x->name;
}

std::vector<history::HistoryEntry> SharedRecentHistory::snapshot() {
  auto q = shared_.recent.lock();
  return {q->begin(), q->end()};
}

}  // namespace kst::desktop::sync
