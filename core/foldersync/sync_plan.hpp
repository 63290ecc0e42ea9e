#pragma once
// Planning: the scans of a job's two roots, with its stored state, become an ordered list of
// steps. Nothing on disk changes here; the appliers carry the steps out in order.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/job_records.hpp"

namespace kst::foldersync {

struct OneWayAction {
  enum class Kind : std::uint8_t { kCopyNew, kCopyUpdate, kDelete, kSkip, kRename };
  Kind kind = Kind::kSkip;
  std::string path;  // the path; for a rename the from path
  std::string to;    // a rename's new path; empty otherwise

  friend bool operator==(const OneWayAction&, const OneWayAction&) = default;
};

struct TwoWayAction {
  enum class Kind : std::uint8_t {
    kCopyToDestination,
    kCopyToSource,
    kDeleteInDestination,
    kDeleteInSource,
    kConflict,
    kSkip,
    kRenameInDestination,
    kRenameInSource,
  };
  Kind kind = Kind::kSkip;
  std::string path;  // the path; for a rename the from path
  std::string to;    // a rename's new path; empty otherwise

  friend bool operator==(const TwoWayAction&, const TwoWayAction&) = default;
};

using RenamePairs = std::vector<std::pair<std::string, std::string>>;

// Sizes, and hashes when both have one; otherwise times more than 2 s apart.
bool foldersync_entries_differ(const FolderEntry& a, const FolderEntry& b);

// Pairs each deleted path whose stored content (hashed, 1024 bytes or more) reappears at a new path.
RenamePairs foldersync_detect_renames(const std::vector<std::string>& deleted, const std::vector<std::string>& created,
                                      const StateMap& stored, const FolderEntries& scan_with_new);

std::vector<OneWayAction> foldersync_plan_one_way(const StateMap& stored, const FolderScan& source,
                                                  const FolderEntries& destination, SyncMode mode);

std::vector<TwoWayAction> foldersync_plan(const StateMap& stored, const FolderScan& source,
                                          const FolderScan& destination);

// The filter a planner passes its steps through once renames are known: one set of paths for each
// of the kinds 0 to 3; a step is dropped when the set of its kind holds its path exactly, and
// kinds from 4 on always stay.
struct PlanFilter {
  std::set<std::string> by_kind[4];
};
bool foldersync_plan_keep(const PlanFilter& filter, std::uint64_t kind, const std::string& path);

}  // namespace kst::foldersync
