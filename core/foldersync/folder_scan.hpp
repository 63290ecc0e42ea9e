#pragma once
// The picture of one job root: the regular files below it with size and modification time from
// the listing, the files too fresh to touch this run, and content digests where affordable (BLAKE3,
// reused from the job's stored state when size and time are unchanged).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/foldersync/job_records.hpp"

namespace kst::foldersync {

using Digest = crypto::Bytes32;

struct FolderEntry {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since the Unix epoch, as listed
  std::optional<Digest> hash;

  friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
};

// Relative paths use "/" between components; std::string orders by bytes.
using FolderEntries = std::map<std::string, FolderEntry>;

struct FolderScan {
  FolderEntries entries;
  std::vector<std::string> unstable;  // in walk order; not in `entries`
  // "N.syncing.<uuid>" files: a copy's temporary, left behind only by a run that was killed, since
  // a copy removes or renames its own before it ends and runs never overlap.
  std::vector<std::string> stale_temps;
};

// One file as a job's stored state keeps it.
struct StateEntry {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::optional<Digest> hash;

  friend bool operator==(const StateEntry&, const StateEntry&) = default;
};

using StateMap = std::map<std::string, StateEntry>;

// The most content one hash pass reads per root.
inline constexpr std::uint64_t kHashBudgetBytes = std::uint64_t{2} << 30;

StateEntry foldersync_state_of(const FolderEntry& entry);
StateMap foldersync_state_map(const FolderEntries& entries);

// parent/N.syncing.<random uuid v4>; MalformedClip "bad file name" without a file name.
Result<std::filesystem::path> foldersync_temp_path(const std::filesystem::path& path);

// Whether a name is one of the engine's work files ("N.syncing.<uuid>", ".syncing.partial",
// ".syncing.partial.blocks"), which scans never list.
bool foldersync_is_work_file_name(std::string_view name);

// Removes the scan's stale temporaries under `root` (never following a link); answers how many went.
std::uint64_t foldersync_remove_stale_temps(const std::filesystem::path& root, const FolderScan& scan);

// Whether one exclude pattern matches a name ("*x" suffix, "x*" prefix, else the exact name).
bool foldersync_exclude_matches(std::string_view pattern, std::string_view name);

// Walks the root depth first without following links; `clock` gives "now" for the stability test.
Result<FolderScan> foldersync_scan(const std::filesystem::path& root, const JobConfig& config, const Clock& clock);

// Fills hashes in path order within the budget; answers the bytes read.
Result<std::uint64_t> foldersync_hash_pass(const std::filesystem::path& root, FolderEntries& entries,
                                           const StateMap& stored, std::uint64_t budget);

// BLAKE3 of the whole file, read 64 KiB at a time; the last component is never followed as a link.
Result<Digest> foldersync_hash_file(const std::filesystem::path& path);

std::string foldersync_hash_hex(const Digest& digest);

}  // namespace kst::foldersync
