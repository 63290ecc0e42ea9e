#pragma once
// Applying a plan to a job's two roots: copies through the safe copy, removals that archive or
// delete as the job allows, renames, and conflicts settled by the job's rule. Steps done before a
// failing step stay done.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/foldersync/job_records.hpp"
#include "core/foldersync/sync_plan.hpp"

namespace kst::foldersync {

struct ApplyCounts {
  std::uint64_t applied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t bytes = 0;
  std::uint64_t renamed = 0;
  std::uint64_t resumed_bytes = 0;

  friend bool operator==(const ApplyCounts&, const ApplyCounts&) = default;
};

Result<ApplyCounts> foldersync_apply_one_way(const JobConfig& config, const std::vector<OneWayAction>& actions);
Result<ApplyCounts> foldersync_apply_two_way(const JobConfig& config, const std::vector<TwoWayAction>& actions);

// True when the file was archived or deleted, false when the job permits neither.
Result<bool> foldersync_delete_or_archive(const std::filesystem::path& root, std::string_view rel,
                                          const JobConfig& config);
// Moves root/rel to root/archive/rel (then rel.2, rel.3 ... when taken) as a hard link; never copies.
Status foldersync_archive(const std::filesystem::path& root, std::string_view archive, std::string_view rel);
Status foldersync_rename(const std::filesystem::path& root, std::string_view from, std::string_view to);

}  // namespace kst::foldersync
