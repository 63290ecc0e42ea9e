#include "desktop/transfers/transfers_store.hpp"

#include <system_error>

#include "core/sync/search_text.hpp"

namespace kst::desktop::transfers {

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS transfers ("
    "transfer_id TEXT PRIMARY KEY, direction TEXT NOT NULL, peer TEXT NOT NULL, file_name TEXT, "
    "saved_path TEXT, total_bytes INTEGER NOT NULL DEFAULT 0, done_bytes INTEGER NOT NULL DEFAULT 0, "
    "state TEXT NOT NULL, created_ms INTEGER NOT NULL, updated_ms INTEGER NOT NULL, transport TEXT);"
    "CREATE INDEX IF NOT EXISTS transfers_updated ON transfers(updated_ms);";

constexpr std::string_view kColumns =
    "SELECT transfer_id, direction, peer, file_name, saved_path, total_bytes, done_bytes, state, created_ms, "
    "updated_ms, transport FROM transfers ";

Result<TransferRow> row_read(const sqlite::Statement& st) {
  TransferRow r;
  KST_TRY(r.transfer_id, st.column_text(0));
  KST_TRY(r.direction, st.column_text(1));
  KST_TRY(r.peer, st.column_text(2));
  KST_TRY(r.file_name, st.column_opt_text(3));
  KST_TRY(r.saved_path, st.column_opt_text(4));
  KST_TRY(r.total_bytes, st.column_int(5));
  KST_TRY(r.done_bytes, st.column_int(6));
  KST_TRY(r.state, st.column_text(7));
  KST_TRY(r.created_ms, st.column_int(8));
  KST_TRY(r.updated_ms, st.column_int(9));
  KST_TRY(auto transport, st.column_opt_text(10));
  r.transport = std::move(transport).value_or(std::string());
  return r;
}

Result<std::vector<TransferRow>> rows_of(sqlite::Statement& st) {
  std::vector<TransferRow> out;
  while (true) {
    KST_TRY(const bool row, st.step());
    if (!row) break;
    KST_TRY(auto r, row_read(st));
    out.push_back(std::move(r));
  }
  return out;
}

bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

// A file from before the route was kept has no transport column: it gains one, empty in the old
// rows, which then read as they always did (no route known). Another connection may add it at the
// same moment; the column being there afterwards is all that counts.
Status transport_column_ensure(sqlite::Connection& db) {
  constexpr std::string_view kHasColumn =
      "SELECT COUNT(*) FROM pragma_table_info('transfers') WHERE name = 'transport'";
  KST_TRY(const auto has, db.query_int(kHasColumn));
  if (has.value_or(0) > 0) return ok_status();
  Status added = db.exec("ALTER TABLE transfers ADD COLUMN transport TEXT;");
  if (added) return added;
  KST_TRY(const auto now, db.query_int(kHasColumn));
  if (now.value_or(0) > 0) return ok_status();
  return added;
}

}  // namespace

Result<TransfersStore> TransfersStore::open(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a missing folder fails the open below
  KST_TRY(auto db, sqlite::Connection::open(path));
  // Deleted history leaves no readable remains in the file; a build without it still works.
  (void)db.exec("PRAGMA secure_delete = 1;");
  // One small write per status change: the write-ahead log keeps each commit to one append, and a
  // process killed mid-write still leaves a whole database.
  (void)db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;");
  KST_TRY_STATUS(db.exec(kSchema));
  KST_TRY_STATUS(transport_column_ensure(db));
  return TransfersStore(std::move(db));
}

Status TransfersStore::write(const FilesendTransfer& t) {
  KST_TRY(auto tx, sqlite::Transaction::begin(db_));
  {
    KST_TRY(auto st, db_.prepare("INSERT INTO transfers (transfer_id, direction, peer, file_name, saved_path, "
                                 "total_bytes, done_bytes, state, created_ms, updated_ms, transport) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                                 "ON CONFLICT(transfer_id) DO UPDATE SET direction = excluded.direction, "
                                 "peer = excluded.peer, file_name = excluded.file_name, "
                                 "saved_path = excluded.saved_path, total_bytes = excluded.total_bytes, "
                                 "done_bytes = excluded.done_bytes, state = excluded.state, "
                                 "updated_ms = excluded.updated_ms, transport = excluded.transport"));
    KST_TRY_STATUS(st.bind_all(t.transfer_id, t.direction, t.peer, t.filename, t.path, t.progress_total,
                               t.progress_sent, t.status, t.updated_at, t.updated_at, t.transport));
    KST_TRY(const std::int64_t changed, st.run());
    (void)changed;
  }
  return tx.commit();
}

Result<std::vector<TransferRow>> TransfersStore::list(const std::optional<std::string>& query, std::uint64_t limit,
                                                      std::uint64_t offset) {
  const std::string order = "ORDER BY updated_ms DESC, created_ms DESC ";
  if (query && !blank(*query)) {
    KST_TRY(auto st,
            db_.prepare(std::string(kColumns) + "WHERE LOWER(peer) LIKE ?1 OR LOWER(COALESCE(file_name, '')) LIKE ?1 " +
                        order + "LIMIT ?2 OFFSET ?3"));
    // The query is lowered with full Unicode; the database's LOWER folds ASCII letters only.
    KST_TRY_STATUS(st.bind_all("%" + ::kst::sync::search_lower(*query) + "%", limit, offset));
    return rows_of(st);
  }
  KST_TRY(auto st, db_.prepare(std::string(kColumns) + order + "LIMIT ?1 OFFSET ?2"));
  KST_TRY_STATUS(st.bind_all(limit, offset));
  return rows_of(st);
}

Result<std::optional<TransferRow>> TransfersStore::get(std::string_view id) {
  KST_TRY(auto st, db_.prepare(std::string(kColumns) + "WHERE transfer_id = ?1"));
  KST_TRY_STATUS(st.bind(1, id));
  KST_TRY(const bool row, st.step());
  if (!row) return std::optional<TransferRow>{};
  KST_TRY(auto r, row_read(st));
  return std::optional<TransferRow>{std::move(r)};
}

Result<bool> TransfersStore::saved_path_recorded(std::string_view path) {
  KST_TRY(const auto found, db_.query_int("SELECT 1 FROM transfers WHERE saved_path = ?1 AND direction = ?2 LIMIT 1",
                                          path, kDirectionReceive));
  return found.has_value();
}

Result<std::int64_t> TransfersStore::remove(std::string_view id) {
  KST_TRY(auto st, db_.prepare("DELETE FROM transfers WHERE transfer_id = ?1"));
  KST_TRY_STATUS(st.bind(1, id));
  return st.run();
}

Result<std::int64_t> TransfersStore::delete_finished() {
  KST_TRY(auto st, db_.prepare("DELETE FROM transfers WHERE state IN (?1, ?2, ?3, ?4, ?5, ?6)"));
  KST_TRY_STATUS(st.bind_all(state::kComplete, state::kDeclined, state::kCanceled, state::kError,
                             state::kCancelledBySender, state::kCancelledByReceiver));
  return st.run();
}

}  // namespace kst::desktop::transfers
