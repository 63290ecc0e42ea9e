#include "desktop/history/history_search.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/base/utf8.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/search_text.hpp"
#include "desktop/history/web_clip_items.hpp"

namespace kst::desktop::history {

namespace {

bool search_is_text_mime(std::string_view mime) { return mime.size() >= 5 && mime.starts_with("text/"); }

struct SearchRun {
  const std::string& needle;
  std::uint64_t limit;
  std::uint64_t offset;
  HistorySearchResult& out;

  bool full() const { return out.items.size() >= limit; }
  // Counts a match; true when the hit is to be kept.
  bool take_match() {
    ++out.matched;
    return out.matched > offset && !full();
  }
};

// The cached text, or the envelope (read when not given) opened and cached.
std::shared_ptr<const std::string> plaintext_for_clip(kst::history::HistoryStore& store,
                                                      kst::sync::PlaintextCache& cache, const ClipTextOpener& open_text,
                                                      std::string_view name, const Bytes* sealed,
                                                      std::uint64_t& decrypted) {
  if (name.empty()) return nullptr;
  if (auto hit = cache.get(name)) return hit;
  std::optional<Bytes> read;
  if (!sealed) {
    auto raw = kst::history::history_clip_raw(store, name);
    if (!raw || !raw.value()) return nullptr;
    read = std::move(*raw.value());
    sealed = &*read;
  }
  auto text = open_text(*sealed);
  if (!text) return nullptr;
  ++decrypted;
  auto shared = std::make_shared<const std::string>(std::move(*text));
  cache.put(std::string(name), shared);
  return shared;
}

}  // namespace

std::optional<std::string> clip_envelope_text(ClipOpener& opener, ByteView sealed) {
  auto opened = opener.open_clip(sealed);
  if (!opened || !search_is_text_mime(opened.value().header.content_type)) return std::nullopt;
  const Bytes& p = opened.value().payload;
  return utf8::lossy(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));
}

HistorySearchResult history_search(kst::history::HistoryStore& store, const std::vector<HistoryEntry>& recent,
                                   const ClipTextOpener& open_text, kst::sync::PlaintextCache& cache,
                                   std::atomic<std::uint64_t>& ids, const HistorySearchRequest& request) {
  HistorySearchResult out;
  const std::string needle = kst::sync::search_needle(request.query);
  if (needle.empty() || request.limit == 0) return out;
  SearchRun run{needle, std::min(request.limit, kSearchMaxHits), request.offset, out};

  // Phase 1: every in-memory entry, also once the items are full, so that `matched` counts all.
  std::unordered_set<std::string> seen;
  for (const auto& e : recent) {
    ++out.scanned;
    if (!e.name.empty()) seen.insert(e.name);
    bool hit = false;
    if (search_is_text_mime(e.mime)) {
      auto text = plaintext_for_clip(store, cache, open_text, e.name, nullptr, out.decrypted);
      hit = kst::sync::search_text_matches(text ? std::string_view(*text) : std::string_view(e.preview), needle);
    } else {
      hit = kst::sync::search_text_matches(e.preview, needle);
    }
    if (hit && run.take_match()) out.items.push_back(e);
  }

  // Phase 2: history.db's text clips, while the items are not full.
  std::uint64_t rows_read = 0;
  std::optional<kst::history::RowCursor> after;
  bool more = true;
  while (more && !run.full() && rows_read < kSearchMaxRows) {
    const std::uint64_t want = std::min(kSearchMaxRows - rows_read, kSearchPageRows);
    auto page = kst::history::history_text_clips_page(store, want, after, kst::history::ClipAudience::kThisDevice);
    rows_read += page.rows_read;
    more = page.next.has_value();
    after = std::move(page.next);
    for (const auto& [row, sealed] : page.clips) {
      ++out.scanned;
      if (seen.contains(row.name)) continue;
      auto text = plaintext_for_clip(store, cache, open_text, row.name, &sealed, out.decrypted);
      if (!text || !kst::sync::search_text_matches(*text, needle) || !run.take_match()) continue;
      HistoryEntry e;
      e.id = ids.fetch_add(1);
      e.name = row.name;
      e.ts = row.ts;
      e.device = clip_device_of_name(row.name);
      e.mime = row.mime.value_or("text/plain");
      e.preview = kst::sync::clip_summary_label(
          e.mime, ByteView(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
      e.saved = true;
      e.saved_path = row.saved_path;
      e.pinned = row.pinned;
      out.items.push_back(std::move(e));
    }
  }
  out.truncated = rows_read >= kSearchMaxRows;
  return out;
}

}  // namespace kst::desktop::history
