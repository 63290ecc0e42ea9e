#pragma once
// history.db: the device's clip history. One SQLite file holding every clip this device captured
// or received (the sealed clip file bytes), the clip markers, the per-peer ledger of deletions not
// yet acknowledged and each LAN peer's last version vector. `open_history_db` owns its schema,
// connection settings and one-time migrations; the row, marker, retention, ledger and peer-state
// operations live beside it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/history/retention_index.hpp"
#include "core/history/withheld_names.hpp"
#include "core/sqlite/connection.hpp"

namespace kst::history {

inline constexpr std::string_view kHistoryDbFileName = "history.db";

// user_version flags.
inline constexpr std::int64_t kFlagFreePagesReclaimed = 1;
inline constexpr std::int64_t kFlagNamesBound = 2;

// A capture whose insert failed; the retention pass tries it again.
struct PendingClip {
  std::string name;
  Bytes raw;
  std::int64_t ts = 0;
  bool sensitive = false;
  bool local_only = false;
};

// What every store opened on one history.db in this process shares, held by whoever owns the file
// (the desktop's history state) and handed to each open: the names withheld from other devices,
// and the count of changes to the rows' retention facts made through any of its stores.
struct HistoryFileState {
  WithheldNames withheld;
  std::atomic<std::uint64_t> facts_epoch{0};
};

// One opener's handle on history.db. Its connection is used by one thread at a time.
struct HistoryStore {
  HistoryStore(sqlite::Connection connection, std::shared_ptr<HistoryFileState> shared)
      : db(std::move(connection)), file(std::move(shared)) {}
  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) = delete;
  ~HistoryStore();

  sqlite::Connection db;
  std::shared_ptr<HistoryFileState> file;  // never null
  std::unique_ptr<Guarded<std::vector<PendingClip>>> pending = std::make_unique<Guarded<std::vector<PendingClip>>>();

  // The retention pass's view of the rows (retention_index.hpp), valid while it has seen every
  // change: this connection's change count and the file's facts epoch as of its last update.
  RetentionIndex index;
  bool index_valid = false;
  std::int64_t index_changes = 0;
  std::uint64_t index_epoch = 0;
};

// Who opens: only the sync loop's open, at engine start, reclaims free pages with VACUUM (it can
// take long on a big file, and every command and web request opens the file).
enum class HistoryOpenRole : std::uint8_t { kReader, kSyncLoop };

// Opens (creating when needed) the file, applies the connection settings (busy timeout 5 s,
// history_connection.hpp's), runs the migrations and, on the first open of the file with this `file` state,
// fills its withheld-name sets. The error carries SQLite's message.
Result<HistoryStore> open_history_db(const std::filesystem::path& path, std::shared_ptr<HistoryFileState> file,
                                     HistoryOpenRole role = HistoryOpenRole::kReader);

// For every write through a store's connection: whether the store's retention index may follow
// it (call before), and keeping it in step or dropping it afterwards. `changes_facts` is whether the
// write can change a row's time, size, pin, content type or sensitivity, or add or remove a row.
bool history_index_follows(const HistoryStore& store);
void history_index_settle(HistoryStore& store, bool followed, bool changes_facts);

}  // namespace kst::history
