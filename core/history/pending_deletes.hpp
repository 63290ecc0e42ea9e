#pragma once
// The deletion ledger: for each peer device, the clip deletions it has not yet acknowledged
// (`pending_deletes` of history.db). The mesh records a deletion for the peers it still has to
// tell, reads a peer's entries page by page when it reaches it, and removes what the peer
// acknowledged. One connection serves the whole process, behind its own lock; every operation holds
// the lock for its whole run. Writes swallow their errors; readers answer what they could read.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/sqlite/connection.hpp"

namespace kst::history {

// Beyond this many rows for one peer the oldest are dropped.
inline constexpr std::int64_t kPendingDeletesPerPeerCap = 1'000'000;

struct PendingDelete {
  std::string name;
  std::uint64_t ts_ms = 0;
  friend bool operator==(const PendingDelete&, const PendingDelete&) = default;
};

struct PendingDeleteCount {
  std::string peer;
  std::uint64_t count = 0;
  friend bool operator==(const PendingDeleteCount&, const PendingDeleteCount&) = default;
};

// What the mesh holds (shared); releasing the last holder closes the connection.
class PendingDeletesLedger {
 public:
  virtual ~PendingDeletesLedger() = default;
  // Oldest first (by time, then name), at most `limit`.
  virtual std::vector<PendingDelete> page(std::string_view peer, std::uint64_t limit) = 0;
  // One row per peer; an existing (peer, name) keeps its first time.
  virtual void record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t ts_ms) = 0;
  virtual void remove(std::string_view peer, const std::vector<std::string>& names) = 0;
  virtual void clear_peer(std::string_view peer) = 0;
  // Peers with rows, by peer id.
  virtual std::vector<PendingDeleteCount> counts() = 0;
};

// The ledger's connection to history.db.
class PendingDeletesDb final : public PendingDeletesLedger {
 public:
  explicit PendingDeletesDb(sqlite::Connection db) : db_(std::move(db)) {}
  std::vector<PendingDelete> page(std::string_view peer, std::uint64_t limit) override;
  void record(const std::vector<std::string>& peers, std::string_view name, std::uint64_t ts_ms) override;
  void remove(std::string_view peer, const std::vector<std::string>& names) override;
  void clear_peer(std::string_view peer) override;
  std::vector<PendingDeleteCount> counts() override;
  void clear_all();

 private:
  Guarded<sqlite::Connection> db_;
};

// Opens history.db for the ledger (parent folders created, busy timeout 5 s, history_connection.hpp's settings) and
// creates `pending_deletes` when missing.
Result<std::shared_ptr<PendingDeletesDb>> open_pending_deletes_ledger(const std::filesystem::path& path);

std::vector<PendingDelete> pending_deletes_page(PendingDeletesDb& ledger, std::string_view peer, std::uint64_t limit);
void pending_deletes_record(PendingDeletesDb& ledger, const std::vector<std::string>& peers, std::string_view name,
                            std::uint64_t ts_ms);
void pending_deletes_remove(PendingDeletesDb& ledger, std::string_view peer, const std::vector<std::string>& names);
void pending_deletes_clear_peer(PendingDeletesDb& ledger, std::string_view peer);
std::vector<PendingDeleteCount> pending_deletes_counts(PendingDeletesDb& ledger);
void pending_deletes_clear_all(PendingDeletesDb& ledger);

}  // namespace kst::history
