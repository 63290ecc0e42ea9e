#pragma once
// The block ledger: the progress record of one large-file copy, kept beside its partial file as
// compact JSON so a copy cut short resumes at the last block it verified.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::foldersync {

inline constexpr std::uint64_t kLedgerBlockBytes = 4194304;
inline constexpr std::int32_t kLedgerVersion = 1;

struct BlockLedger {
  std::int32_t v = kLedgerVersion;
  std::uint64_t size = 0;      // the source's size
  std::uint64_t mtime_ms = 0;  // the source's modification time
  std::uint64_t block = kLedgerBlockBytes;
  std::vector<std::string> hashes;  // lower-case hex BLAKE3 of each block written, in file order

  friend bool operator==(const BlockLedger&, const BlockLedger&) = default;
};

json::RecordSpec kst_record(const BlockLedger*);

Result<BlockLedger> block_ledger_from_json(std::string_view bytes);

// Written through a temporary beside it, flushed, then renamed over the older ledger.
Status foldersync_save_ledger(const std::filesystem::path& path, const BlockLedger& ledger);

// The ledger at `path`; none when it is missing, unreadable or does not parse.
std::optional<BlockLedger> foldersync_load_ledger(const std::filesystem::path& path);

}  // namespace kst::foldersync
