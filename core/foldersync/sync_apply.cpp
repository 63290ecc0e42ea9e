/*
 * Carries out planned steps one after another on a source and a destination root and hands back
 * totals only when the whole list succeeds. Both appliers validate the job first, then turn each
 * step into a copy between the roots, a removal or archiving, a rename inside one root, or a
 * conflict settled by the job's rule. Archive, delete and rename steps pass the relative name
 * through foldersync_safe_rel and check the parent folders before they touch the file. Copies go
 * through foldersync_copy_entry, whose byte counts add up in one ApplyCounts per run. The first
 * error ends the run and takes the place of the counts.
 */
#include "core/foldersync/sync_apply.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/fs_ops.hpp"
#include "core/foldersync/path_guards.hpp"
#include "core/foldersync/safe_copy.hpp"

namespace kst::foldersync {

namespace {

void apply_add_outcome(ApplyCounts& c, const CopyOutcome& o) {
  c.bytes += o.bytes;
  c.resumed_bytes += o.resumed_bytes;
}

// Removes root/rel after proving the folders on the way are the root's own.
Status apply_remove_inside(const std::filesystem::path& root, std::string_view rel) {
  const std::filesystem::path file = root / std::string(rel);
  // Has to come before the unlink, which follows symbolic links in the folders on the way, though
  // not in the last name.
  KST_TRY_STATUS(foldersync_parent_is_within(root, file));
  if (::unlink(file.c_str()) != 0) return fs_errno_error(errno);
  return ok_status();
}

// Looks at the entry itself with lstat, so a symbolic link is refused with the given text just
// like a folder or a device. Callers run foldersync_safe_rel on rel beforehand; only the parent
// folders and the file type are checked here.
Result<struct stat> apply_regular_inside(const std::filesystem::path& root, std::string_view rel, const char* refusal) {
  const std::filesystem::path file = root / std::string(rel);
  KST_TRY_STATUS(foldersync_parent_is_within(root, file));
  KST_TRY(const struct stat st, fs_lstat(file));
  if (!S_ISREG(st.st_mode)) return fs_refusal(refusal);
  return st;
}

// Tells a taken name from other failures, so that apply_keep_both can try the next number instead
// of giving up.
bool apply_is_already_exists(const Error& e) {
  const CoreError* ce = as_core_error(e);
  return ce && ce->code == CoreErrorCode::kAlreadyExists;
}

// keep_both: the destination's version becomes p.conflict[.n] on both sides, then the source's
// version is copied over p in the destination.
Status apply_keep_both(const std::filesystem::path& src, const std::filesystem::path& dst, const std::string& p,
                       ApplyCounts& counts) {
  KST_TRY_STATUS(foldersync_safe_rel(p));
  // Looks for a name free on both sides: for a.txt it tries a.txt.conflict, then a.txt.conflict.2,
  // a.txt.conflict.3. A name taken in either root advances the number for both, so the two copies
  // end up under the same name.
  for (std::uint64_t n = 1;; ++n) {
    const std::string c = n == 1 ? p + ".conflict" : p + ".conflict." + std::to_string(n);
    KST_TRY_STATUS(foldersync_safe_rel(c));
    if (fs_exists_nofollow(src / c)) continue;
    const std::filesystem::path dst_c = dst / c;
    KST_TRY_STATUS(foldersync_ensure_parent_within(dst, dst_c));
    // link fails with EEXIST instead of replacing, so claiming the name is one atomic step, and
    // the old version stays reachable under p meanwhile.
    if (::link((dst / p).c_str(), dst_c.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fs_errno_error(errno);
    }
    auto copied = foldersync_copy_entry(dst, src, c, false);
    // The link just made is withdrawn on any failure, so no conflict name stays behind in the
    // destination alone. If the source gained that name after the check above, the next number is
    // tried.
    if (!copied) {
      (void)::unlink(dst_c.c_str());
      if (apply_is_already_exists(copied.error())) continue;
      return std::move(copied).error();
    }
    apply_add_outcome(counts, *copied);
    // By now the old version has its conflict name in both roots, so dropping p loses nothing.
    // This must stay below the copy to the source.
    KST_TRY_STATUS(apply_remove_inside(dst, p));
    break;
  }
  KST_TRY(const CopyOutcome o, foldersync_copy_entry(src, dst, p, true));
  apply_add_outcome(counts, o);
  return ok_status();
}

Status apply_settle_conflict(const JobConfig& config, const std::string& p, ApplyCounts& counts) {
  const std::filesystem::path& src = config.source;
  const std::filesystem::path& dst = config.destination;
  KST_TRY_STATUS(foldersync_safe_rel(p));
  // Both sides are read before the rule is chosen, so a failing lstat on either one ends the step
  // under every rule, kAskUser included, with nothing copied.
  KST_TRY(const struct stat sst, fs_lstat(src / p));
  KST_TRY(const struct stat dst_st, fs_lstat(dst / p));
  switch (config.conflicts) {
    case ConflictBehavior::kAskUser:
      // Returns here rather than breaking, since the increment after the switch would also count
      // the open conflict as applied.
      ++counts.skipped;
      return ok_status();
    case ConflictBehavior::kSourceWins: {
      KST_TRY(const CopyOutcome o, foldersync_copy_entry(src, dst, p, true));
      apply_add_outcome(counts, o);
      break;
    }
    case ConflictBehavior::kDestinationWins: {
      KST_TRY(const CopyOutcome o, foldersync_copy_entry(dst, src, p, true));
      apply_add_outcome(counts, o);
      break;
    }
    case ConflictBehavior::kNewestWins: {
      // Equal times make this true, so a tie goes to the source.
      const bool source_newer = fs_mtime_ns(sst) >= fs_mtime_ns(dst_st);
      KST_TRY(const CopyOutcome o,
              source_newer ? foldersync_copy_entry(src, dst, p, true) : foldersync_copy_entry(dst, src, p, true));
      apply_add_outcome(counts, o);
      break;
    }
    case ConflictBehavior::kKeepBoth:
      KST_TRY_STATUS(apply_keep_both(src, dst, p, counts));
      break;
  }
  ++counts.applied;
  return ok_status();
}

}  // namespace

Status foldersync_archive(const std::filesystem::path& root, std::string_view archive, std::string_view rel) {
  KST_TRY_STATUS(foldersync_safe_rel(rel));
  const std::filesystem::path file = root / std::string(rel);
  KST_TRY(const struct stat st, apply_regular_inside(root, rel, "folder sync archive source is not a regular file"));
  (void)st;
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? std::string(rel) : std::string(rel) + "." + std::to_string(n);
    KST_TRY_STATUS(foldersync_safe_rel(name));
    const std::filesystem::path target = root / std::string(archive) / name;
    KST_TRY_STATUS(foldersync_ensure_parent_within(root, target));
    // Linking first and unlinking second leaves the file with a name at every moment. EEXIST moves
    // on to the next suffix, so an earlier archived file is not overwritten. Hard links cannot
    // cross file systems, so an archive folder on another one ends in an error.
    if (::link(file.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return fs_errno_error(errno);
    }
    if (::unlink(file.c_str()) != 0) return fs_errno_error(errno);
    return ok_status();
  }
}

Result<bool> foldersync_delete_or_archive(const std::filesystem::path& root, std::string_view rel,
                                          const JobConfig& config) {
  KST_TRY_STATUS(foldersync_safe_rel(rel));
  // An archive folder takes precedence: allow_deletes is not consulted then, and a failed
  // archiving returns its error instead of falling through to a delete.
  if (config.archive_folder) {
    KST_TRY_STATUS(foldersync_archive(root, *config.archive_folder, rel));
    return true;
  }
  if (config.allow_deletes) {
    KST_TRY_STATUS(apply_remove_inside(root, rel));
    return true;
  }
  return false;
}

Status foldersync_rename(const std::filesystem::path& root, std::string_view from, std::string_view to) {
  KST_TRY_STATUS(foldersync_safe_rel(from));
  KST_TRY_STATUS(foldersync_safe_rel(to));
  const std::filesystem::path a = root / std::string(from);
  const std::filesystem::path b = root / std::string(to);
  KST_TRY(const struct stat st, apply_regular_inside(root, from, "folder sync rename source is not a regular file"));
  KST_TRY_STATUS(foldersync_ensure_parent_within(root, b));
  if (::rename(a.c_str(), b.c_str()) == 0) return ok_status();
  KST_TRY(const std::filesystem::path temp, foldersync_temp_path(b));
  // Reached after any failed rename, whatever its errno. The size and time come from the lstat
  // made before the attempt. The temporary name is unlinked whether or not the copy worked, but
  // the old path goes only after a success.
  Status copied = foldersync_rename_fallback_copy(a, temp, static_cast<std::uint64_t>(st.st_size), fs_mtime_ns(st), b);
  (void)::unlink(temp.c_str());
  if (!copied.ok()) return copied;
  if (::unlink(a.c_str()) != 0) return fs_errno_error(errno);
  return ok_status();
}

Result<ApplyCounts> foldersync_apply_one_way(const JobConfig& config, const std::vector<OneWayAction>& actions) {
  using K = OneWayAction::Kind;
  KST_TRY_STATUS(foldersync_validate_job(config));
  const std::filesystem::path& src = config.source;
  const std::filesystem::path& dst = config.destination;
  ApplyCounts counts;
  for (const OneWayAction& a : actions) {
    switch (a.kind) {
      case K::kCopyNew:
      case K::kCopyUpdate: {
        KST_TRY(const CopyOutcome o, foldersync_copy_entry(src, dst, a.path, a.kind == K::kCopyUpdate));
        apply_add_outcome(counts, o);
        // The source file goes only once its copy has returned without error; the other order
        // could lose it.
        if (config.mode == SyncMode::kMove) KST_TRY_STATUS(apply_remove_inside(src, a.path));
        ++counts.applied;
        break;
      }
      case K::kDelete: {
        KST_TRY(const bool done, foldersync_delete_or_archive(dst, a.path, config));
        // The conditional selects the counter itself. A job that permits neither archiving nor
        // deleting makes this a skipped step, not a failure.
        ++(done ? counts.applied : counts.skipped);
        break;
      }
      case K::kSkip:
        ++counts.skipped;
        break;
      case K::kRename:
        KST_TRY_STATUS(foldersync_rename(dst, a.path, a.to));
        ++counts.applied;
        ++counts.renamed;
        break;
    }
  }
  return counts;
}

Result<ApplyCounts> foldersync_apply_two_way(const JobConfig& config, const std::vector<TwoWayAction>& actions) {
  using K = TwoWayAction::Kind;
  KST_TRY_STATUS(foldersync_validate_job(config));
  const std::filesystem::path& src = config.source;
  const std::filesystem::path& dst = config.destination;
  ApplyCounts counts;
  for (const TwoWayAction& a : actions) {
    switch (a.kind) {
      case K::kCopyToDestination:
      case K::kCopyToSource: {
        const bool to_dst = a.kind == K::kCopyToDestination;
        KST_TRY_STATUS(foldersync_safe_rel(a.path));
        // A two-way plan uses one kind for new and changed files alike, so the receiving side is
        // looked at here to decide whether the copy may replace.
        const bool replace = fs_exists_nofollow((to_dst ? dst : src) / a.path);
        KST_TRY(const CopyOutcome o, to_dst ? foldersync_copy_entry(src, dst, a.path, replace)
                                            : foldersync_copy_entry(dst, src, a.path, replace));
        apply_add_outcome(counts, o);
        ++counts.applied;
        break;
      }
      case K::kDeleteInDestination:
      case K::kDeleteInSource: {
        KST_TRY(const bool done,
                foldersync_delete_or_archive(a.kind == K::kDeleteInDestination ? dst : src, a.path, config));
        ++(done ? counts.applied : counts.skipped);
        break;
      }
      case K::kSkip:
        ++counts.skipped;
        break;
      case K::kRenameInDestination:
      case K::kRenameInSource:
        KST_TRY_STATUS(foldersync_rename(a.kind == K::kRenameInDestination ? dst : src, a.path, a.to));
        ++counts.applied;
        ++counts.renamed;
        break;
      case K::kConflict:
        // No counting here: apply_settle_conflict raises applied or skipped itself.
        KST_TRY_STATUS(apply_settle_conflict(config, a.path, counts));
        break;
    }
  }
  return counts;
}

}  // namespace kst::foldersync
