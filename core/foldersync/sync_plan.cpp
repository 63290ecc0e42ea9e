/*
 * Compares folder scans with each other and with the stored state, and turns the differences into
 * a list of steps. One-way planning lets the source decide and uses the stored state only to
 * recognise renames. Two-way planning checks each side against the stored record to tell an edit
 * from a deletion. Both first build a plain list of skips, copies, deletes and conflicts, then
 * look for a delete and a copy that are really one rename, filter those two out and append the
 * rename at the end.
 */
#include "core/foldersync/sync_plan.hpp"

#include <algorithm>

namespace kst::foldersync {

namespace {

// The same two seconds in two units: nanoseconds for scan entries, milliseconds for state entries.
// The two must change together, or one-way and two-way planning would judge the same times
// differently.
constexpr std::int64_t kTimeSlackNs = 2'000'000'000;
constexpr std::uint64_t kTimeSlackMs = 2000;
// Short files, empty ones above all, often share their content by chance. A stored size of 1023 is
// never paired, 1024 can be.
constexpr std::uint64_t kRenameMinBytes = 1024;

// Whether side X changed against its stored record B.
bool plan_changed_since(const StateEntry& x, const StateEntry& b) {
  // With a hash on both sides the time is ignored, so a file that was only touched counts as
  // unchanged.
  if (x.hash && b.hash) return x.size != b.size || *x.hash != *b.hash;
  // Subtracts the smaller from the larger because unsigned values would wrap. Times 5000 and 7000
  // give 2000, still unchanged; 5000 and 7001 count as a change.
  const std::uint64_t gap = x.mtime_ms > b.mtime_ms ? x.mtime_ms - b.mtime_ms : b.mtime_ms - x.mtime_ms;
  return x.size != b.size || gap > kTimeSlackMs;
}

// Stricter than plan_changed_since: times must match exactly, and a hash present on one side only
// makes the entries different. Two missing hashes compare equal.
bool plan_identical(const StateEntry& s, const StateEntry& d) {
  return s.size == d.size && s.mtime_ms == d.mtime_ms && s.hash == d.hash;
}

}  // namespace

bool foldersync_entries_differ(const FolderEntry& a, const FolderEntry& b) {
  if (a.hash && b.hash) return a.size != b.size || *a.hash != *b.hash;
  const std::int64_t gap = a.mtime_ns > b.mtime_ns ? a.mtime_ns - b.mtime_ns : b.mtime_ns - a.mtime_ns;
  return a.size != b.size || gap > kTimeSlackNs;
}

RenamePairs foldersync_detect_renames(const std::vector<std::string>& deleted, const std::vector<std::string>& created,
                                      const StateMap& stored, const FolderEntries& scan_with_new) {
  RenamePairs pairs;
  // Each new path serves one deleted path at most. If two deleted files had the same content and
  // one new file has it too, the first in the deleted list gets the pair and the other stays a
  // delete.
  std::vector<bool> used(created.size(), false);
  for (const std::string& d : deleted) {
    const auto b = stored.find(d);
    if (b == stored.end() || !b->second.hash || b->second.size < kRenameMinBytes) continue;
    for (std::size_t i = 0; i < created.size(); ++i) {
      const std::string& n = created[i];
      if (used[i] || n == d) continue;
      const auto e = scan_with_new.find(n);
      // The size is compared before the hashes are dereferenced, and a new file without a hash is
      // never paired.
      if (e == scan_with_new.end() || e->second.size != b->second.size || !e->second.hash ||
          *e->second.hash != *b->second.hash)
        continue;
      pairs.emplace_back(d, n);
      used[i] = true;
      break;
    }
  }
  return pairs;
}

bool foldersync_plan_keep(const PlanFilter& filter, std::uint64_t kind, const std::string& path) {
  // Also keeps the index inside the four sets of by_kind.
  if (kind >= 4) return true;
  return !filter.by_kind[kind].contains(path);
}

std::vector<OneWayAction> foldersync_plan_one_way(const StateMap& stored, const FolderScan& source,
                                                  const FolderEntries& destination, SyncMode mode) {
  using K = OneWayAction::Kind;
  std::vector<OneWayAction> plan;
  for (const std::string& p : source.unstable) plan.push_back({K::kSkip, p, {}});
  for (const auto& [rel, s] : source.entries) {
    const auto d = destination.find(rel);
    if (d == destination.end()) {
      plan.push_back({K::kCopyNew, rel, {}});
    } else if (foldersync_entries_differ(s, d->second)) {
      plan.push_back({K::kCopyUpdate, rel, {}});
    }
  }
  if (mode == SyncMode::kMirror) {
    // An unstable path already has its skip step, and being absent from source.entries must not
    // get its destination file deleted.
    const std::set<std::string> unstable(source.unstable.begin(), source.unstable.end());
    for (const auto& [rel, d] : destination)
      if (!source.entries.contains(rel) && !unstable.contains(rel)) plan.push_back({K::kDelete, rel, {}});
  }
  std::vector<std::string> deleted;
  std::vector<std::string> created;
  for (const OneWayAction& a : plan) {
    if (a.kind == K::kDelete) deleted.push_back(a.path);
    if (a.kind == K::kCopyNew) created.push_back(a.path);
  }
  // Deletes are planned in mirror mode only, so every other mode returns here without a rename
  // search.
  if (deleted.empty() || created.empty()) return plan;
  const RenamePairs pairs = foldersync_detect_renames(deleted, created, stored, source.entries);
  if (pairs.empty()) return plan;
  // Kind 0: deletes taken over by a rename; kind 1: copies the rename makes needless.
  PlanFilter filter;
  for (const auto& [from, to] : pairs) {
    filter.by_kind[0].insert(from);
    filter.by_kind[1].insert(to);
  }
  std::vector<OneWayAction> kept;
  for (OneWayAction& a : plan) {
    // Updates and skips map to 4, which the filter lets through.
    const std::uint64_t kind = a.kind == K::kDelete ? 0 : a.kind == K::kCopyNew ? 1 : 4;
    if (foldersync_plan_keep(filter, kind, a.path)) kept.push_back(std::move(a));
  }
  for (const auto& [from, to] : pairs) kept.push_back({K::kRename, from, to});
  return kept;
}

std::vector<TwoWayAction> foldersync_plan(const StateMap& stored, const FolderScan& source,
                                          const FolderScan& destination) {
  using K = TwoWayAction::Kind;
  // Converts both scans to the form of the stored records, so that one comparison serves all
  // three.
  const StateMap src = foldersync_state_map(source.entries);
  const StateMap dst = foldersync_state_map(destination.entries);
  std::set<std::string> unstable(source.unstable.begin(), source.unstable.end());
  unstable.insert(destination.unstable.begin(), destination.unstable.end());

  std::vector<TwoWayAction> plan;
  for (const std::string& p : unstable) plan.push_back({K::kSkip, p, {}});

  // The union of both sides, sorted and without duplicates, so each path is judged once. A path
  // found only in the stored state needs no step.
  std::set<std::string> paths;
  for (const auto& [rel, e] : src) paths.insert(rel);
  for (const auto& [rel, e] : dst) paths.insert(rel);
  for (const std::string& rel : paths) {
    if (unstable.contains(rel)) continue;
    const auto s = src.find(rel);
    const auto d = dst.find(rel);
    const auto b = stored.find(rel);
    const bool hs = s != src.end();
    const bool hd = d != dst.end();
    const bool hb = b != stored.end();
    if (hs && !hd) {
      // The destination lacks the file. Without a record it is new in the source; with one, an
      // edit since then outweighs the deletion, and only an unchanged file is deleted here too.
      // The branch below mirrors this.
      if (!hb || plan_changed_since(s->second, b->second)) {
        plan.push_back({K::kCopyToDestination, rel, {}});
      } else {
        plan.push_back({K::kDeleteInSource, rel, {}});
      }
    } else if (!hs && hd) {
      if (!hb || plan_changed_since(d->second, b->second)) {
        plan.push_back({K::kCopyToSource, rel, {}});
      } else {
        plan.push_back({K::kDeleteInDestination, rel, {}});
      }
    } else if (!hb) {
      // With no record there is no telling which side changed, so any difference is a conflict.
      if (!plan_identical(s->second, d->second)) plan.push_back({K::kConflict, rel, {}});
    } else {
      const bool sc = plan_changed_since(s->second, b->second);
      const bool dc = plan_changed_since(d->second, b->second);
      // Take a record of 10 bytes: sizes 12 and 10 copy to the destination, 10 and 12 to the
      // source, 12 and 15 are a conflict. Both sides changed to identical entries need no step.
      if (sc && dc) {
        if (!plan_identical(s->second, d->second)) plan.push_back({K::kConflict, rel, {}});
      } else if (sc) {
        plan.push_back({K::kCopyToDestination, rel, {}});
      } else if (dc) {
        plan.push_back({K::kCopyToSource, rel, {}});
      }
    }
  }

  std::vector<std::string> del_dst, new_dst, del_src, new_src;
  for (const TwoWayAction& a : plan) {
    if (a.kind == K::kDeleteInDestination) del_dst.push_back(a.path);
    // A copy over an existing file is an update, not a new name, so it cannot be the target of a
    // rename.
    if (a.kind == K::kCopyToDestination && !destination.entries.contains(a.path)) new_dst.push_back(a.path);
    if (a.kind == K::kDeleteInSource) del_src.push_back(a.path);
    if (a.kind == K::kCopyToSource && !source.entries.contains(a.path)) new_src.push_back(a.path);
  }
  // A file renamed in the source shows up as a delete and a new copy in the destination. The new
  // path exists only in the source scan, so its hash is looked up there; the other direction uses
  // the destination scan.
  const RenamePairs in_dst = foldersync_detect_renames(del_dst, new_dst, stored, source.entries);
  const RenamePairs in_src = foldersync_detect_renames(del_src, new_src, stored, destination.entries);
  if (in_dst.empty() && in_src.empty()) return plan;

  PlanFilter filter;  // kinds 0..3: delete in destination, copy to destination, delete in source, copy to source
  for (const auto& [from, to] : in_dst) {
    filter.by_kind[0].insert(from);
    filter.by_kind[1].insert(to);
  }
  for (const auto& [from, to] : in_src) {
    filter.by_kind[2].insert(from);
    filter.by_kind[3].insert(to);
  }
  auto filter_kind = [](K k) -> std::uint64_t {
    switch (k) {
      case K::kDeleteInDestination:
        return 0;
      case K::kCopyToDestination:
        return 1;
      case K::kDeleteInSource:
        return 2;
      case K::kCopyToSource:
        return 3;
      default:
        return 4;
    }
  };
  std::vector<TwoWayAction> kept;
  for (TwoWayAction& a : plan)
    if (foldersync_plan_keep(filter, filter_kind(a.kind), a.path)) kept.push_back(std::move(a));
  // Renames come last, and their old files are still in place because the matching deletes were
  // filtered out.
  for (const auto& [from, to] : in_dst) kept.push_back({K::kRenameInDestination, from, to});
  for (const auto& [from, to] : in_src) kept.push_back({K::kRenameInSource, from, to});
  return kept;
}

}  // namespace kst::foldersync
