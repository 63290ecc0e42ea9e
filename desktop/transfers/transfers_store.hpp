#pragma once
// transfers.db: the whole transfer history, one row per transfer id, newest first by the index on
// updated_ms. Every change touches one row in one transaction; every call opens its own
// connection, so no connection passes between threads.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/sqlite/connection.hpp"
#include "desktop/transfers/transfer_records.hpp"

namespace kst::desktop::transfers {

class TransfersStore {
 public:
  // Opens (creating the file, its folder and its table) the database at `path`.
  static Result<TransfersStore> open(const std::filesystem::path& path);

  // Inserts the entry's row or updates it; created_ms keeps the first write's time.
  Status write(const FilesendTransfer& t);
  // Newest first. A query blank after trimming lists everything; otherwise peer and file name
  // are matched case-blind (ASCII) with the query as a LIKE pattern inside "%...%".
  Result<std::vector<TransferRow>> list(const std::optional<std::string>& query, std::uint64_t limit,
                                        std::uint64_t offset);
  Result<std::optional<TransferRow>> get(std::string_view id);
  // Whether a received transfer recorded this exact text as where its file was saved.
  Result<bool> saved_path_recorded(std::string_view path);
  // Answers the rows deleted.
  Result<std::int64_t> remove(std::string_view id);
  Result<std::int64_t> delete_finished();

 private:
  explicit TransfersStore(sqlite::Connection db) : db_(std::move(db)) {}
  sqlite::Connection db_;
};

}  // namespace kst::desktop::transfers
