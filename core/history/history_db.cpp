#include "core/history/history_db.hpp"

#include <system_error>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/clip_markers.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_connection.hpp"
#include "core/history/history_schema.hpp"

namespace kst::history {

HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

bool history_index_follows(const HistoryStore& store) {
  return store.index_valid && store.db.total_changes() == store.index_changes &&
         store.file->facts_epoch.load() == store.index_epoch;
}

void history_index_settle(HistoryStore& store, bool followed, bool changes_facts) {
  auto& epoch = store.file->facts_epoch;
  if (changes_facts) {
    std::uint64_t seen = store.index_epoch;
    // Another store's change between the check and now shows as a lost exchange.
    if (!(followed && epoch.compare_exchange_strong(seen, seen + 1))) {
      epoch.fetch_add(1);
      store.index_valid = false;
      return;
    }
    store.index_epoch = seen + 1;
  } else if (!followed || epoch.load() != store.index_epoch) {
    store.index_valid = false;
    return;
  }
  store.index_changes = store.db.total_changes();
}

namespace {

constexpr std::int64_t kHeaderPrefixBytes = 4096;

void history_add_column(sqlite::Connection& db, std::string_view sql) {
  (void)db.exec(sql);  // "duplicate column name" once the column exists
}

// VACUUM once after secure deletion was turned on; answers the flags as they now stand.
std::int64_t history_reclaim_free_pages(sqlite::Connection& db, std::int64_t v) {
  if ((v & kFlagFreePagesReclaimed) != 0) return v;
  Status s = db.exec("VACUUM");
  if (s.ok()) s = db.set_user_version(static_cast<std::int32_t>(v + kFlagFreePagesReclaimed));
  if (!s.ok()) {
    log_line("history free-page reclaim deferred, retrying next launch");
    return v;
  }
  return v + kFlagFreePagesReclaimed;
}

// Drops rows whose name disagrees with the creation time and device of their authenticated header.
void history_name_binding_sweep(sqlite::Connection& db, HistoryFileState& file, std::int64_t u) {
  std::uint64_t scanned = 0, dropped = 0, unjudgeable = 0;
  bool complete = true;
  std::vector<std::string> drop;
  {
    auto st = db.prepare("SELECT name, substr(raw, 1, ?1) FROM clips");
    complete = st.ok() && st->bind(1, kHeaderPrefixBytes).ok();
    while (complete) {
      auto row = st->step();
      if (!row.ok()) {
        complete = false;
        break;
      }
      if (!*row) break;
      auto name = st->column_text(0);
      auto prefix = st->column_blob(1);
      if (!name.ok() || !prefix.ok()) {
        complete = false;
        break;
      }
      ++scanned;
      switch (format::clip_name_binding_check(*name, *prefix)) {
        case format::NameBinding::kBound:
          break;
        case format::NameBinding::kMismatch:
          drop.push_back(std::move(*name));
          break;
        case format::NameBinding::kUndecidable:
          ++unjudgeable;
          break;
      }
    }
  }
  if (!complete) drop.clear();
  if (!drop.empty()) {
    // One transaction; without one (busy), each delete commits on its own.
    auto tx = sqlite::Transaction::begin(db);
    for (const auto& name : drop) {
      auto st = db.prepare("DELETE FROM clips WHERE name = ?1");
      if (!st.ok() || !st->bind(1, name).ok() || !st->run().ok()) {
        complete = false;
        break;
      }
      ++dropped;
    }
    if (tx.ok() && !tx->commit().ok()) {
      dropped = 0;
      complete = false;
    }
    file.facts_epoch.fetch_add(1);
    if (dropped > 0) (void)history_wipe_log(db);
  }
  if (complete) (void)db.set_user_version(static_cast<std::int32_t>(u + kFlagNamesBound));
  log_fmt("history name-binding migration: scanned {}, dropped {}, kept unjudgeable {}{}", scanned, dropped,
          unjudgeable, complete ? "" : " (incomplete, retrying next launch)");
}

// Fills `mime` from the clip header where it is still NULL. Every insert writes the column, so
// only rows of older files and headers that never parse lack it: the partial index finds just
// those, and an open of a long history reads none of its other rows.
void history_backfill_mime(sqlite::Connection& db, HistoryFileState& file) {
  std::vector<std::pair<std::string, Bytes>> rows;
  {
    auto st = db.prepare("SELECT name, substr(raw, 1, 4096) FROM clips WHERE mime IS NULL");
    if (!st.ok()) return;
    for (;;) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      auto name = st->column_text(0);
      auto prefix = st->column_blob(1);
      if (name.ok() && prefix.ok()) rows.emplace_back(std::move(*name), std::move(*prefix));
    }
  }
  if (rows.empty()) return;
  bool changed = false;
  auto tx = sqlite::Transaction::begin(db);
  for (const auto& [name, prefix] : rows) {
    auto mime = history_clip_header(prefix);
    if (!mime) continue;
    auto st = db.prepare("UPDATE clips SET mime = ?2 WHERE name = ?1");
    if (st.ok() && st->bind_all(name, *mime).ok()) changed = st->run().ok() || changed;
  }
  if (tx.ok() && !tx->commit().ok()) changed = false;
  if (changed) file.facts_epoch.fetch_add(1);
}

void history_fill_names(sqlite::Connection& db, WithheldNames& names) {
  std::vector<std::string> local;
  if (auto st = db.prepare("SELECT name FROM clips WHERE local_only = 1"); st.ok()) {
    for (;;) {
      auto row = st->step();
      if (!row.ok() || !*row) break;
      if (auto name = st->column_text(0); name.ok()) local.push_back(std::move(*name));
    }
  }
  {
    auto set = names.local_only().lock();
    for (auto& n : local) set->insert(std::move(n));
  }
  marker_names_into_deleted(db, names);
}

std::string history_file_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return (ec ? path : canonical).string();
}

}  // namespace

Result<HistoryStore> open_history_db(const std::filesystem::path& path, std::shared_ptr<HistoryFileState> file,
                                     HistoryOpenRole role) {
  if (!file) return Error("history.db opened without its shared state");
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  KST_TRY(sqlite::Connection db, sqlite::Connection::open(path, {.busy_timeout_ms = 5000, .statement_cache = 48}));
  history_connection_settings(db);
  (void)db.exec("PRAGMA mmap_size = 268435456");
  const std::int64_t v = db.user_version().value_or(0);
  const std::int64_t u = role == HistoryOpenRole::kSyncLoop ? history_reclaim_free_pages(db, v) : v;

  KST_TRY_STATUS(db.exec(kClipsSchema));
  history_add_column(db, "ALTER TABLE clips ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0");
  history_add_column(db, "ALTER TABLE clips ADD COLUMN saved_path TEXT");
  KST_TRY_STATUS(db.exec(kMarkerEventsSchema));
  KST_TRY_STATUS(db.exec(kPendingDeletesSchema));
  history_add_column(db, "ALTER TABLE clips ADD COLUMN mime TEXT");
  history_add_column(db, "ALTER TABLE clips ADD COLUMN sensitive INTEGER NOT NULL DEFAULT 0");
  history_add_column(db, "ALTER TABLE clips ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0");
  // Failures ignored: without the indexes the readers still read, only slower.
  (void)db.exec(kClipsOrderIndex);
  (void)db.exec(kClipsMimeUnsetIndex);

  if ((u & kFlagNamesBound) == 0) history_name_binding_sweep(db, *file, u);
  history_backfill_mime(db, *file);
  // The sets are the file state's: filled by its first open of the file, then kept current by every store.
  if (file->withheld.first_fill(history_file_key(path))) history_fill_names(db, file->withheld);
  return HistoryStore(std::move(db), std::move(file));
}

}  // namespace kst::history
