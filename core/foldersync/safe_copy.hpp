#pragma once
// Every file a job copies goes through here: only regular files inside the job's root, copied into
// a work file beside the target, checked against the source before and after, stamped with the
// source's time and only then published under the target name in one step (a rename that replaces,
// or a hard link that refuses an existing name). Files of 16 MiB and more move in 4 MiB blocks
// recorded in a block ledger, so an interrupted copy resumes where it stopped.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::foldersync {

inline constexpr std::uint64_t kSmallCopyLimit = 16777216;

struct CopyOutcome {
  std::uint64_t bytes = 0;          // copied in this call
  std::uint64_t resumed_bytes = 0;  // kept from an earlier attempt

  friend bool operator==(const CopyOutcome&, const CopyOutcome&) = default;
};

// The work files of a large copy to `target`: N.syncing.partial and N.syncing.partial.blocks.
struct PartialPaths {
  std::filesystem::path data;
  std::filesystem::path ledger;
};
Result<PartialPaths> foldersync_partial_paths(const std::filesystem::path& target);

Result<CopyOutcome> foldersync_copy_entry(const std::filesystem::path& from_root, const std::filesystem::path& to_root,
                                          std::string_view rel, bool replace);

Result<std::uint64_t> foldersync_copy_small(const std::filesystem::path& source, const std::filesystem::path& temp,
                                            std::uint64_t size, std::int64_t mtime_ns, bool replace,
                                            const std::filesystem::path& target, std::string_view rel);

Result<CopyOutcome> foldersync_safe_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                         std::int64_t mtime_ns, std::uint64_t size, std::string_view rel, bool replace);

// The copy-and-replace a rename falls back to when the file system refuses the rename.
Status foldersync_rename_fallback_copy(const std::filesystem::path& from, const std::filesystem::path& temp,
                                       std::uint64_t size, std::int64_t mtime_ns, const std::filesystem::path& target);

}  // namespace kst::foldersync
