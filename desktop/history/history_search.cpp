#include "desktop/history/history_search.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sync/clip_label.hpp"
#include "core/sync/search_filter.hpp"
#include "core/sync/search_text.hpp"
#include "desktop/history/web_clip_items.hpp"

namespace kst::desktop::history {

namespace {

bool search_is_text_mime(std::string_view mime) {
  return format::clip_content_is_text(format::clip_content_kind(mime));
}

struct SearchRun {
  const std::string& needle;
  std::optional<kst::sync::SearchFilter> needle_filter;  // none for a needle too short to rule out
  std::uint64_t limit;
  std::uint64_t offset;
  HistorySearchResult& out;

  // False when the entry's filter shows neither its text nor its preview can hold the needle.
  bool may_match(const HistoryEntry& e) const {
    return !needle_filter || !e.search_filter || kst::sync::search_filter_may_hold(*e.search_filter, *needle_filter);
  }

  bool full() const { return out.items.size() >= limit; }
  // Counts a match; true when the hit is to be kept.
  bool take_match() {
    ++out.matched;
    return out.matched > offset && !full();
  }
};

// Phase 1 reads clips by name. Outside a transaction each read takes the file's lock, checks for
// a hot journal and drops the lock again, which costs more than the read itself; so the envelopes
// of a run of entries the cache lacks are read ahead under one read transaction. The run ends
// before any envelope is opened: an opener may wait for the engine's lock, and the sync loop may
// be waiting on this file's lock while it holds that one.
constexpr std::size_t kSearchReadAheadEntries = 1024;
constexpr std::size_t kSearchReadAheadBytes = std::size_t{4} << 20;

struct ReadAheadSlot {
  bool read = false;  // the envelope was looked up ahead (`raw` is none when there was none)
  std::optional<Bytes> raw;
};

std::optional<Bytes> search_read_clip(kst::history::HistoryStore& store, std::string_view name,
                                      kst::sqlite::Statement* select = nullptr) {
  auto raw = select ? kst::history::history_clip_raw_run(*select, name) : kst::history::history_clip_raw(store, name);
  if (!raw || !raw.value()) return std::nullopt;
  return std::move(*raw.value());
}

// Reads ahead for recent[from...] and answers where the run ends. The run's envelopes come from
// one scan of its time range: stepping one statement through neighbouring rows costs a fraction of
// a lookup per name (which was most of a cold search over a long recent list). A row the scan does
// not meet (the entry's time differs from the row's, the range holds too many other rows, the
// run's byte budget is spent) is read by name when the search comes to it.
std::size_t search_read_ahead(kst::history::HistoryStore& store, kst::sync::PlaintextCache& cache,
                              const std::vector<HistoryEntry>& recent, std::size_t from, const SearchRun& run,
                              std::vector<ReadAheadSlot>& slots) {
  const std::size_t to = std::min(recent.size(), from + kSearchReadAheadEntries);
  slots.assign(to - from, {});
  std::unordered_map<std::string_view, std::size_t> wanted;
  std::uint64_t lo = UINT64_MAX, hi = 0;
  for (std::size_t i = from; i < to; ++i) {
    const HistoryEntry& e = recent[i];
    if (!search_is_text_mime(e.mime) || e.name.empty() || e.search_text || !run.may_match(e) || cache.contains(e.name))
      continue;
    wanted.emplace(e.name, i - from);
    lo = std::min(lo, e.ts);
    hi = std::max(hi, e.ts);
  }
  if (wanted.empty() || hi > static_cast<std::uint64_t>(INT64_MAX)) return to;
  kst::sqlite::ReadTransaction tx(store.db);
  auto scan = kst::history::history_clip_raw_range_statement(store, static_cast<std::int64_t>(lo),
                                                             static_cast<std::int64_t>(hi), 4 * wanted.size() + 64);
  if (!scan) return to;
  std::size_t bytes = 0;
  for (std::size_t found = 0; found < wanted.size() && bytes < kSearchReadAheadBytes;) {
    auto row = scan.value().step();
    if (!row || !row.value()) break;
    auto name = scan.value().column_text(0);
    if (!name) continue;
    const auto it = wanted.find(name.value());
    if (it == wanted.end() || slots[it->second].read) continue;
    auto raw = scan.value().column_blob(1);
    if (!raw) continue;
    ReadAheadSlot& slot = slots[it->second];
    slot.read = true;
    bytes += raw.value().size();
    slot.raw = std::move(raw).value();
    ++found;
  }
  return to;
}

// The cached text, or the envelope opened and cached: the one given, else the one `fetch` reads.
// `known_absent`: the caller just saw the cache lack it. No text used since `mark` is evicted.
template <class Fetch>
std::shared_ptr<const std::string> plaintext_for_clip(kst::sync::PlaintextCache& cache, const ClipTextOpener& open_text,
                                                      std::string_view name, const Bytes* sealed, Fetch&& fetch,
                                                      std::uint64_t& decrypted, std::uint64_t mark,
                                                      bool known_absent = false) {
  if (name.empty()) return nullptr;
  if (!known_absent)
    if (auto hit = cache.get(name)) return hit;
  std::optional<Bytes> read;
  if (!sealed) {
    read = fetch();
    if (!read) return nullptr;
    sealed = &*read;
  }
  auto text = open_text(*sealed);
  if (!text) return nullptr;
  ++decrypted;
  auto shared = std::make_shared<const std::string>(std::move(*text));
  cache.put_keeping_since(std::string(name), shared, mark);
  return shared;
}

}  // namespace

std::vector<HistoryEntry> history_search_copies(const RecentList& list) {
  std::vector<HistoryEntry> out;
  out.reserve(list.size());
  for (const HistoryEntry& e : list) {
    HistoryEntry& c = out.emplace_back();
    c.id = e.id;
    c.name = e.name;
    c.ts = e.ts;
    c.device = e.device;
    c.mime = e.mime;
    c.pinned = e.pinned;
    c.search_filter = e.search_filter;
    c.search_text = e.search_text;
    if (!e.search_text) c.preview = e.preview;
  }
  return out;
}

void history_search_complete(const RecentList& list, HistorySearchResult& result) {
  std::vector<HistoryEntry> items;
  items.reserve(result.items.size());
  std::size_t listed = 0;
  for (std::size_t i = 0; i < result.items.size(); ++i) {
    if (i >= result.listed) {
      items.push_back(std::move(result.items[i]));
      continue;
    }
    const HistoryEntry* whole = list.find_id(result.items[i].id);
    if (!whole) continue;
    items.push_back(*whole);
    items.back().search_text = {};  // the list's, not the answer's
    ++listed;
  }
  result.items = std::move(items);
  result.listed = listed;
}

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
  SearchRun run{needle, kst::sync::search_filter_of_needle(needle), std::min(request.limit, kSearchMaxHits),
                request.offset, out};
  const std::uint64_t mark = cache.mark();

  // Phase 1: every in-memory entry, also once the items are full, so that `matched` counts all.
  std::vector<ReadAheadSlot> ahead;
  for (std::size_t at = 0, run_start = 0, run_end = 0; at < recent.size(); ++at) {
    if (at == run_end) {
      run_start = at;
      run_end = search_read_ahead(store, cache, recent, at, run, ahead);
    }
    const HistoryEntry& e = recent[at];
    ReadAheadSlot& slot = ahead[at - run_start];
    ++out.scanned;
    if (!run.may_match(e)) continue;
    bool hit = false;
    if (search_is_text_mime(e.mime) && !e.name.empty() && e.search_text) {
      // The list keeps this clip's text: nothing to read or open.
      hit = kst::sync::search_lowered_matches(*e.search_text.lowered, needle);
    } else if (search_is_text_mime(e.mime)) {
      // Read ahead unless the cache held it then; read now if the cache has dropped it since.
      auto fetch = [&] { return slot.read ? std::move(slot.raw) : search_read_clip(store, e.name); };
      // Read ahead means the cache lacked it a moment ago; nothing else fills this cache meanwhile.
      auto text = plaintext_for_clip(cache, open_text, e.name, nullptr, fetch, out.decrypted, mark, slot.read);
      hit = kst::sync::search_text_matches(text ? std::string_view(*text) : std::string_view(e.preview), needle);
    } else {
      hit = kst::sync::search_text_matches(e.preview, needle);
    }
    if (hit && run.take_match()) {
      out.items.push_back(e);
      out.items.back().search_text = {};  // the list's, not the answer's
    }
  }

  out.listed = out.items.size();
  // Phase 2: history.db's text clips, while the items are not full, passing over the names phase 1
  // met (views into the caller's snapshot, which outlives the search). Most searches fill their
  // items in phase 1 and never build the set.
  std::unordered_set<std::string_view> seen;
  if (!run.full()) {
    seen.reserve(recent.size());
    for (const HistoryEntry& e : recent)
      if (!e.name.empty()) seen.insert(e.name);
  }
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
      auto text = plaintext_for_clip(
          cache, open_text, row.name, &sealed, [] { return std::optional<Bytes>{}; }, out.decrypted, mark);
      if (!text || !kst::sync::search_text_matches(*text, needle) || !run.take_match()) continue;
      HistoryEntry e;
      e.id = ids.fetch_add(1);
      e.name = row.name;
      e.ts = row.ts;
      e.device = clip_device_of_name(row.name);
      e.mime = row.mime.value_or(std::string(format::kMimeText));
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
