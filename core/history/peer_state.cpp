/*
 * Keeps one row per peer in SQLite, with the version vector stored as encoded text beside the time
 * it was seen. Opening prepares the connection and table. Saving and loading then share that
 * connection through its lock, and a save also rings a bell for listeners.
 */
#include "core/history/peer_state.hpp"

#include <system_error>

#include "core/history/history_connection.hpp"
#include "core/history/history_schema.hpp"

namespace kst::history {

Result<std::shared_ptr<PeerStateDb>> open_peer_state_table(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  KST_TRY(sqlite::Connection db, sqlite::Connection::open(path, {.busy_timeout_ms = 5000, .statement_cache = 16}));
  history_connection_settings(db);
  KST_TRY_STATUS(db.exec(kPeerStateSchema));
  return std::make_shared<PeerStateDb>(std::move(db));
}

void peer_state_save(PeerStateDb& db, std::string_view peer, const store::VersionVector& vv, std::uint64_t seen_ms) {
  const std::string json = store::version_vector_encode(vv);
  {
    // The inner scope releases the connection lock before the bell rings, so whoever reacts to it
    // by loading the table is not held up by this save.
    auto conn = db.connection().lock();
    auto st = conn->prepare(
        "INSERT INTO peer_state (peer, vv_json, seen_ms) VALUES (?1, ?2, ?3)\n"
        "ON CONFLICT(peer) DO UPDATE SET vv_json = ?2, seen_ms = ?3");
    if (st.ok() && st->bind_all(peer, json, seen_ms).ok()) (void)st->run();
  }
  db.saves().ring();
}

std::optional<PeerStateMap> peer_state_load_all(PeerStateDb& db) {
  auto conn = db.connection().lock();
  auto st = conn->prepare("SELECT peer, vv_json, seen_ms FROM peer_state");
  if (!st.ok()) return std::nullopt;
  PeerStateMap out;
  for (;;) {
    auto row = st->step();
    // A failure partway discards the rows already read, so a caller can tell a failed read from an
    // empty table, which gives an empty map.
    if (!row.ok()) return std::nullopt;
    if (!*row) break;
    auto peer = st->column_text(0);
    auto json = st->column_text(1);
    auto seen = st->column_int(2);
    if (!peer.ok() || !json.ok() || !seen.ok()) return std::nullopt;
    auto vv = store::device_progress_deserialize(*json);
    if (!vv.ok()) continue;
    // The column is signed: a stored -5 becomes 0 here, not a huge unsigned time.
    out[std::move(*peer)] = PeerSeen{std::move(*vv), *seen < 0 ? 0 : static_cast<std::uint64_t>(*seen)};
  }
  return out;
}

}  // namespace kst::history
