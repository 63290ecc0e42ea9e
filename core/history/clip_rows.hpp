#pragma once
// The rows of history.db's `clips` table: storing a clip, the readers that list, page, fetch and
// select clips, and the removals. Every operation runs on one store's connection. Writers swallow
// database errors (a sensitive or local-only capture is queued for retry instead); readers answer
// empty results, except `history_clip_raw`, which returns the error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/history/history_db.hpp"
#include "core/sqlite/connection.hpp"

namespace kst::history {

struct ClipRow {
  std::string name;
  std::uint64_t ts = 0;  // a negative stored time reads as 0
  bool pinned = false;
  std::optional<std::string> saved_path;
  std::optional<std::string> mime;
  friend bool operator==(const ClipRow&, const ClipRow&) = default;
};

// Who a reader serves. This device's own lists leave out deleted and hidden clips; what goes to
// other devices (the web page, LAN peers, a new sync location) also leaves out local-only clips:
// both through the one withheld-name gate.
enum class ClipAudience : std::uint8_t { kThisDevice, kOtherDevices };

// The (ts, name) of the last row of the previous page.
struct PageCursor {
  std::uint64_t ts = 0;
  std::string name;
};

struct SeedClip {
  std::string name;
  Bytes raw;
  bool pinned = false;
};

// ---- writing ----

// Stores a clip unless its name carries a "localdel" marker; an existing name is left untouched.
// A failing insert of a sensitive or local-only clip is logged and queued for the retention pass.
void history_insert_clip(HistoryStore& store, std::string_view name, std::int64_t ts, ByteView raw, bool sensitive,
                         bool local_only);
void history_set_saved_path(HistoryStore& store, std::string_view name, std::string_view path);
// The sync loop's pin and unpin of a stored clip.
void history_set_pinned(HistoryStore& store, std::string_view name, bool pinned);
// Writes no marker: callers that delete record theirs.
void history_delete_clip(HistoryStore& store, std::string_view name);
// Markers and deleted names stay.
void history_clear_all(HistoryStore& store);

// ---- reading ----

// Keyset pages, newest first (equal times by name descending); clips deleted everywhere, and those
// the audience is not served, left out. A page holds `limit` rows unless the history has no more.
std::vector<ClipRow> history_list_page(HistoryStore& store, const std::optional<PageCursor>& cursor,
                                       std::uint64_t limit, ClipAudience audience);
std::optional<ClipRow> history_visible_clip(HistoryStore& store, std::string_view name, ClipAudience audience);
// The stored clip file; none when no row has the name.
Result<std::optional<Bytes>> history_clip_raw(HistoryStore& store, std::string_view name);
// The newest `limit` clips, oldest first (equal times in name order), each with its stored file:
// what a start-up's seed reads. One scan of the (time, name) index from the oldest of them reads
// each row once, in runs: the seed opens a run while the next is read. A row that does not read
// is left out (it still counts in `limit`); a stored file that does not read comes as none.
class ClipSeedScan {
 public:
  struct Clip {
    ClipRow row;
    std::optional<Bytes> raw;
  };
  static Result<ClipSeedScan> open(HistoryStore& store, std::uint64_t limit);
  // The rows the scan meets in all (`limit`, or fewer in a shorter history).
  std::uint64_t rows() const { return rows_; }
  // The next clips: at most `max_rows`, ending after the one whose file spends `max_bytes`; none
  // once every clip was read (or the scan failed).
  std::vector<Clip> next(std::size_t max_rows, std::size_t max_bytes);

 private:
  ClipSeedScan() = default;
  std::optional<sqlite::Statement> scan_;  // none once every clip was read
  std::uint64_t rows_ = 0;
};
// The same in two steps, for a reader of many names: the statement once, then a run per name.
Result<sqlite::Statement> history_clip_raw_statement(HistoryStore& store);
Result<std::optional<Bytes>> history_clip_raw_run(sqlite::Statement& st, std::string_view name);
// The rows whose time lies in [?1, ?2], newest first, at most ?3: columns name, raw. A reader of
// many neighbouring clips steps through it instead of looking up each name.
Result<sqlite::Statement> history_clip_raw_range_statement(HistoryStore& store, std::int64_t from_ts,
                                                           std::int64_t to_ts, std::uint64_t limit);
// Text clips (mime LIKE 'text/%') newest first (equal times by name descending), in keyset pages:
// each page starts after the (stored ts, name) of the previous page's last row, so reading the
// whole history costs one pass over its rows. `rows_read` counts every row the page read, the
// withheld ones left out of `clips` included; `next` is where the following page starts, none once
// the history has no more rows.
//
// A row's stored (ts, name): where a newest-first page ended and the next one starts. The web
// page's listing pages with the same record (`WebClipCursor`).
struct RowCursor {
  std::int64_t ts = 0;
  std::string name;
  friend bool operator==(const RowCursor&, const RowCursor&) = default;
};
struct HistoryTextPage {
  std::vector<std::pair<ClipRow, Bytes>> clips;
  std::uint64_t rows_read = 0;
  std::optional<RowCursor> next;
};
HistoryTextPage history_text_clips_page(HistoryStore& store, std::uint64_t limit, const std::optional<RowCursor>& after,
                                        ClipAudience audience);
std::vector<std::string> history_clip_names(HistoryStore& store);
// Whether a row has the name; true when the file cannot be read (nothing is taken again on a guess).
bool history_has_clip(HistoryStore& store, std::string_view name);
std::uint64_t history_total_bytes(HistoryStore& store);
// The newest `limit` clips that are not local-only, then the other pinned ones; for seeding a new
// sync location, so withheld names never go.
std::vector<SeedClip> history_clips_for_seed(HistoryStore& store, std::uint64_t limit);

// ---- helpers ----

// A ClipRow from the first five columns (name, ts, pinned, saved_path, mime).
Result<ClipRow> history_row_read(const sqlite::Statement& st);
// The header's content type; none when the bytes hold no valid header.
std::optional<std::string> history_clip_header(ByteView raw);

}  // namespace kst::history
