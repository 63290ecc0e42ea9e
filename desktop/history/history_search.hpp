#pragma once
// The free-text search over the whole clip history: first the recent entries the sync loop keeps
// in memory, then the text clips of history.db, newest first, at most 5,000 rows a search in
// pages of 128. Full texts are matched, not only the previews; decrypted texts are kept in the
// caller's `PlaintextCache`. The `search_history` command and the web clip source both use it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/history/history_db.hpp"
#include "core/sync/plaintext_cache.hpp"
#include "desktop/history/history_state.hpp"
#include "desktop/history/recent_list.hpp"

namespace kst::desktop::history {

inline constexpr std::uint64_t kSearchMaxHits = 200;
inline constexpr std::uint64_t kSearchMaxRows = 5000;
inline constexpr std::uint64_t kSearchPageRows = 128;

struct HistorySearchRequest {
  std::string query;
  std::uint64_t limit = 0;  // above 200 counts as 200
  std::uint64_t offset = 0;
};

struct HistorySearchResult {
  std::vector<HistoryEntry> items;
  std::size_t listed = 0;       // the first `listed` items are entries of the recent list, the rest history.db's
  std::uint64_t scanned = 0;    // entries examined plus rows read
  std::uint64_t decrypted = 0;  // envelopes opened (texts the cache did not hold)
  std::uint64_t matched = 0;    // every match, also those skipped by offset or past the limit
  bool truncated = false;       // 5,000 or more rows read
};

// A sealed clip's text; none when it does not open or is not a text clip.
using ClipTextOpener = std::function<std::optional<std::string>(ByteView sealed)>;

// Never fails: whatever cannot be read shows up as fewer hits. Ids of hits read from history.db
// come from `ids` (the recent list's counter, so they never equal an entry's id).
HistorySearchResult history_search(kst::history::HistoryStore& store, const std::vector<HistoryEntry>& recent,
                                   const ClipTextOpener& open_text, kst::sync::PlaintextCache& cache,
                                   std::atomic<std::uint64_t>& ids, const HistorySearchRequest& request);

// The list's entries as the search reads them, copied while its lock is held: what the search
// compares, the hits' ids, names, times, devices and pins, not the whole entry (an entry whose text the list keeps is
// matched by that text alone, so its preview and thumbnail stay behind). A search of a long list then holds the lock,
// and makes copies, for little.
std::vector<HistoryEntry> history_search_copies(const RecentList& list);
// Makes the hits that came from the list whole from its entries of the same ids, again under its
// lock; a hit whose entry went meanwhile goes (it still counts in `matched`).
void history_search_complete(const RecentList& list, HistorySearchResult& result);

// The text of a text clip opened with `opener` (invalid UTF-8 replaced); none otherwise.
std::optional<std::string> clip_envelope_text(ClipOpener& opener, ByteView sealed);

}  // namespace kst::desktop::history
