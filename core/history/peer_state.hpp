#pragma once
// The peer state: each LAN peer's version vector as last exchanged, and when (`peer_state` of
// history.db). The LAN peer code saves it after each exchange; the prune pass and the device-health
// view read it back. One connection, kept by the sync engine, behind its own lock.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/sqlite/connection.hpp"
#include "core/store/version_vector.hpp"

namespace kst::history {

struct PeerSeen {
  store::VersionVector vv;
  std::uint64_t seen_ms = 0;
};
using PeerStateMap = std::unordered_map<std::string, PeerSeen>;

class PeerStateDb {
 public:
  explicit PeerStateDb(sqlite::Connection db) : db_(std::move(db)) {}
  Guarded<sqlite::Connection>& connection() { return db_; }
  // Rung after each save of a peer's vector (what the device list judges delivery by).
  ChangeBell& saves() { return saves_; }

 private:
  Guarded<sqlite::Connection> db_;
  ChangeBell saves_;
};

// Opens history.db for the peer state (parent folders created, busy timeout 5 s, history_connection.hpp's settings) and
// creates `peer_state` when missing.
Result<std::shared_ptr<PeerStateDb>> open_peer_state_table(const std::filesystem::path& path);

// Errors are swallowed.
void peer_state_save(PeerStateDb& db, std::string_view peer, const store::VersionVector& vv, std::uint64_t seen_ms);
// None when the table cannot be read; rows whose vector does not parse are left out.
std::optional<PeerStateMap> peer_state_load_all(PeerStateDb& db);

}  // namespace kst::history
