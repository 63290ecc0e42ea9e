/*
 * Stores deletions still owed to peers as rows keyed by peer and name. Recording adds a row for
 * each given peer and trims that peer's oldest rows beyond the cap; acknowledged names are later
 * removed in batches. Each method locks the one shared connection itself, and the free functions
 * at the end only forward to those methods.
 */
#include "core/history/pending_deletes.hpp"

#include <system_error>

#include "core/history/history_connection.hpp"
#include "core/history/history_schema.hpp"

namespace kst::history {

namespace {

// SQLite integers are signed, so a negative value reads as 0 instead of wrapping to a huge
// unsigned number.
std::uint64_t ledger_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Values bind in argument order to ?1, ?2 and so on; a failed prepare, bind or run leaves the
// statement without effect and the caller uninformed.
void ledger_run(sqlite::Connection& db, std::string_view sql, const auto&... values) {
  auto st = db.prepare(sql);
  if (st.ok() && st->bind_all(values...).ok()) (void)st->run();
}

}  // namespace

Result<std::shared_ptr<PendingDeletesDb>> open_pending_deletes_ledger(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  KST_TRY(sqlite::Connection db, sqlite::Connection::open(path, {.busy_timeout_ms = 5000, .statement_cache = 16}));
  history_connection_settings(db);
  KST_TRY_STATUS(db.exec(kPendingDeletesSchema));
  return std::make_shared<PendingDeletesDb>(std::move(db));
}

std::vector<PendingDelete> PendingDeletesDb::page(std::string_view peer, std::uint64_t limit) {
  auto db = db_.lock();
  std::vector<PendingDelete> out;
  auto st = db->prepare(
      "SELECT name, ts_ms FROM pending_deletes WHERE peer = ?1\n"
      "ORDER BY ts_ms, name LIMIT ?2");
  if (!st.ok() || !st->bind_all(peer, limit).ok()) return out;
  for (;;) {
    auto row = st->step();
    // An error ends the page like the last row does, so the result may be short; the rows read
    // before it are still returned.
    if (!row.ok() || !*row) break;
    auto name = st->column_text(0);
    auto ts = st->column_int(1);
    if (!name.ok() || !ts.ok()) break;
    out.push_back({std::move(*name), ledger_u64(*ts)});
  }
  return out;
}

void PendingDeletesDb::record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t ts_ms) {
  if (peers.empty()) return;
  auto db = db_.lock();
  // One transaction saves a commit per peer. If it cannot begin, the loop still runs and each
  // statement commits on its own.
  auto tx = sqlite::Transaction::begin(*db);
  for (const auto& peer : peers) {
    // OR IGNORE leaves an existing row as it is, so recording the same deletion again does not
    // move it back in the peer's oldest-first order.
    ledger_run(*db,
               "INSERT OR IGNORE INTO pending_deletes (peer, name, ts_ms)\n"
               "VALUES (?1, ?2, ?3)",
               peer, name, ts_ms);
    auto count = db->query_int("SELECT COUNT(*) FROM pending_deletes WHERE peer = ?1", peer);
    // Without a count there is nothing to trim by; the row stays, and the next record for this
    // peer counts again.
    if (!count.ok() || !*count) continue;
    // With 1,000,003 rows the subquery picks the 3 with the lowest time, ties broken by name. The
    // row just inserted can be among them if its time is that old.
    if (**count > kPendingDeletesPerPeerCap) {
      ledger_run(*db,
                 "DELETE FROM pending_deletes WHERE peer = ?1 AND name IN (\n"
                 "SELECT name FROM pending_deletes WHERE peer = ?1\n"
                 "ORDER BY ts_ms, name LIMIT ?2\n"
                 ")",
                 peer, **count - kPendingDeletesPerPeerCap);
    }
  }
  if (tx.ok()) (void)tx->commit();
}

void PendingDeletesDb::remove(std::string_view peer, const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto db = db_.lock();
  // Names without a row for this peer delete nothing, so repeating an acknowledgement is harmless.
  auto tx = sqlite::Transaction::begin(*db);
  for (const auto& name : names)
    ledger_run(*db, "DELETE FROM pending_deletes WHERE peer = ?1 AND name = ?2", peer, name);
  if (tx.ok()) (void)tx->commit();
}

void PendingDeletesDb::clear_peer(std::string_view peer) {
  auto db = db_.lock();
  ledger_run(*db, "DELETE FROM pending_deletes WHERE peer = ?1", peer);
}

void PendingDeletesDb::clear_all() {
  auto db = db_.lock();
  (void)db->exec("DELETE FROM pending_deletes");
}

std::vector<PendingDeleteCount> PendingDeletesDb::counts() {
  auto db = db_.lock();
  std::vector<PendingDeleteCount> out;
  auto st = db->prepare("SELECT peer, COUNT(*) FROM pending_deletes GROUP BY peer ORDER BY peer");
  if (!st.ok()) return out;
  for (;;) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    auto peer = st->column_text(0);
    auto n = st->column_int(1);
    if (!peer.ok() || !n.ok()) break;
    out.push_back({std::move(*peer), ledger_u64(*n)});
  }
  return out;
}

std::vector<PendingDelete> pending_deletes_page(PendingDeletesDb& ledger, std::string_view peer, std::uint64_t limit) {
  return ledger.page(peer, limit);
}
void pending_deletes_record(PendingDeletesDb& ledger, const std::vector<std::string>& peers, std::string_view name,
                            std::uint64_t ts_ms) {
  ledger.record(peers, name, ts_ms);
}
void pending_deletes_remove(PendingDeletesDb& ledger, std::string_view peer, const std::vector<std::string>& names) {
  ledger.remove(peer, names);
}
void pending_deletes_clear_peer(PendingDeletesDb& ledger, std::string_view peer) { ledger.clear_peer(peer); }
std::vector<PendingDeleteCount> pending_deletes_counts(PendingDeletesDb& ledger) { return ledger.counts(); }
void pending_deletes_clear_all(PendingDeletesDb& ledger) { ledger.clear_all(); }

}  // namespace kst::history
