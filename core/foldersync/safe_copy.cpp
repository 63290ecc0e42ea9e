/*
 * Copies one file of a job into a work file beside its target, verifies it, and then gives it the
 * target's name. foldersync_copy_entry checks the paths and picks the route by size:
 * foldersync_copy_small for a single pass, foldersync_safe_copy for block-by-block copying that
 * can resume. Both end in the same order: flush, size check, second look at the source, time
 * stamp, checked close, publish. The fallback for a refused rename is a separate, shorter route
 * that always replaces the target.
 */
#include "core/foldersync/safe_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto/blake3.hpp"
#include "core/foldersync/block_ledger.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/fs_ops.hpp"
#include "core/foldersync/path_guards.hpp"
#include "core/format/fd_write.hpp"

namespace kst::foldersync {

namespace {

Error copy_size_mismatch() { return fs_refusal("safe copy size verification failed"); }
Error copy_source_changed() { return fs_refusal("folder sync source changed while it was being copied"); }

// Publishes a finished work file: renamed over the target, or linked as a new name that must not
// exist yet (the work file then goes).
Status copy_publish_work_file(const std::filesystem::path& work, const std::filesystem::path& target, bool replace,
                              std::string_view rel) {
  // Both ways need the work file on the target's file system, which is why it lies in the same
  // folder. rename swaps the name atomically, so a reader opens either the old file or the
  // complete new one.
  if (replace) {
    if (::rename(work.c_str(), target.c_str()) != 0) return fs_errno_error(errno);
    return ok_status();
  }
  // link tests for the name and creates it in one step, so a target that appears during the copy
  // is reported as already existing and not overwritten.
  if (::link(work.c_str(), target.c_str()) != 0) {
    if (errno == EEXIST) return core_error(CoreError::already_exists(std::string(rel)));
    return fs_errno_error(errno);
  }
  // Both names now refer to the same file, so removing the work name leaves the published target
  // intact.
  if (::unlink(work.c_str()) != 0) return fs_errno_error(errno);
  return ok_status();
}

// Looks the path up again, so a source that was replaced is noticed as well as one edited in
// place. The time is compared in full nanoseconds, finer than the milliseconds kept in the ledger.
Status copy_source_unchanged(const std::filesystem::path& source, std::uint64_t size, std::int64_t mtime_ns) {
  KST_TRY(const struct stat st, fs_lstat(source));
  if (static_cast<std::uint64_t>(st.st_size) != size || fs_mtime_ns(st) != mtime_ns) return copy_source_changed();
  return ok_status();
}

// Up to `want` bytes, short only at the end of the file.
Result<std::size_t> copy_read_full(int fd, std::uint8_t* buf, std::size_t want) {
  const std::optional<std::size_t> got = format::fd_read_full(fd, std::span(buf, want));
  if (!got) return fs_errno_error(errno);
  return *got;
}

std::string copy_block_hex(const std::uint8_t* data, std::size_t n) {
  return foldersync_hash_hex(crypto::blake3(ByteView(data, n)));
}

// The verified prefix of a partial file: the ledger's leading entries whose blocks read back equal.
Result<std::vector<std::string>> copy_verified_blocks(const std::filesystem::path& partial, const BlockLedger& ledger,
                                                      std::vector<std::uint8_t>& buf) {
  // `buf` must hold at least kLedgerBlockBytes. Reading stops at the first block that differs,
  // because the resume point is a single offset and nothing behind a bad block can be kept.
  KST_TRY(UniqueFd fd, fs_open_regular_read(partial));
  std::vector<std::string> kept;
  for (const std::string& want : ledger.hashes) {
    KST_TRY(const std::size_t n, copy_read_full(fd.get(), buf.data(), kLedgerBlockBytes));
    // A short last block is dropped even if its hash would match, as the caller computes the
    // offset from whole blocks. For an 18 MiB file with five ledger entries, four blocks are kept
    // and the last 2 MiB are copied again.
    if (n < kLedgerBlockBytes) break;
    if (copy_block_hex(buf.data(), n) != want) break;
    kept.push_back(want);
  }
  return kept;
}

}  // namespace

Result<PartialPaths> foldersync_partial_paths(const std::filesystem::path& target) {
  if (target.filename().empty()) return fs_bad_file_name();
  const std::string name = fs_name_text(target);
  // The names depend on the target alone, so a later call finds what an interrupted one left
  // behind.
  return PartialPaths{target.parent_path() / (name + ".syncing.partial"),
                      target.parent_path() / (name + ".syncing.partial.blocks")};
}

Result<CopyOutcome> foldersync_copy_entry(const std::filesystem::path& from_root, const std::filesystem::path& to_root,
                                          std::string_view rel, bool replace) {
  // This has to come before the joins below: appending an absolute path with operator/ would
  // discard the root altogether.
  KST_TRY_STATUS(foldersync_safe_rel(rel));
  const std::filesystem::path source = from_root / std::string(rel);
  const std::filesystem::path target = to_root / std::string(rel);
  KST_TRY(const struct stat st, fs_lstat(source));
  // lstat reports a link as a link, so a linked source is refused here even when it points at a
  // regular file.
  if (!S_ISREG(st.st_mode)) return fs_refusal("folder sync source is not a regular file");
  {
    std::error_code ec;
    const auto canon_root = std::filesystem::canonical(from_root, ec);
    if (ec) return fs_code_error(ec);
    const auto canon_source = std::filesystem::canonical(source, ec);
    if (ec) return fs_code_error(ec);
    // The lstat above covers only the last component; resolving both paths also catches a linked
    // folder further up that leads out of the root.
    if (!fs_path_within(canon_root, canon_source)) return fs_refusal("folder sync source escaped its selected root");
  }
  // Runs after the source checks, so a refused source creates no folders under the target root.
  KST_TRY_STATUS(foldersync_ensure_parent_within(to_root, target));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t mtime = fs_mtime_ns(st);
  // 16,777,215 bytes still take the single pass; 16,777,216 take the resumable route.
  if (size < kSmallCopyLimit) {
    KST_TRY(const std::filesystem::path temp, foldersync_temp_path(target));
    // The result is held back instead of returned at once, so the temp file is removed after a
    // failure too. After a successful publish the name is already gone and the unlink has nothing
    // to do.
    auto copied = foldersync_copy_small(source, temp, size, mtime, replace, target, rel);
    (void)::unlink(temp.c_str());
    if (!copied) return std::move(copied).error();
    return CopyOutcome{*copied, 0};
  }
  return foldersync_safe_copy(source, target, mtime, size, rel, replace);
}

Result<std::uint64_t> foldersync_copy_small(const std::filesystem::path& source, const std::filesystem::path& temp,
                                            std::uint64_t size, std::int64_t mtime_ns, bool replace,
                                            const std::filesystem::path& target, std::string_view rel) {
  KST_TRY(UniqueFd in, fs_open_regular_read(source));
  KST_TRY(UniqueFd out, fs_create_new(temp));
  KST_TRY(const std::uint64_t copied, fs_copy_fd(in.get(), out.get()));
  // The data must reach the disk before the name does; otherwise a crash soon after publishing
  // could leave the target's name on incomplete contents.
  if (::fsync(out.get()) != 0) return fs_errno_error(errno);
  struct stat tst {};
  if (::fstat(out.get(), &tst) != 0) return fs_errno_error(errno);
  // `size` dates from before the copy: a source that grew from 100 to 120 bytes in between yields
  // 120 copied bytes and is refused.
  if (copied != size || static_cast<std::uint64_t>(tst.st_size) != size) return copy_size_mismatch();
  KST_TRY_STATUS(copy_source_unchanged(source, size, mtime_ns));
  // Set after the last write, because writing would move the modification time again.
  KST_TRY_STATUS(fs_set_mtime(out.get(), mtime_ns));
  // Closing before publishing lets a delayed write error stop the copy while the target is still
  // untouched.
  KST_TRY_STATUS(fs_close_checked(out));
  KST_TRY_STATUS(copy_publish_work_file(temp, target, replace, rel));
  return copied;
}

Result<CopyOutcome> foldersync_safe_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                         std::int64_t mtime_ns, std::uint64_t size, std::string_view rel,
                                         bool replace) {
  KST_TRY(const PartialPaths work, foldersync_partial_paths(target));
  const std::uint64_t mtime_ms = fs_ns_to_ms(mtime_ns);
  std::vector<std::uint8_t> buf(kLedgerBlockBytes);

  BlockLedger ledger;
  ledger.size = size;
  ledger.mtime_ms = mtime_ms;
  std::uint64_t offset = 0;
  const std::optional<BlockLedger> old = foldersync_load_ledger(work.ledger);
  // An old partial is used only if version, block size, source size and source time all match;
  // otherwise both work files are dropped and the copy starts at 0.
  const bool usable = old && old->v == kLedgerVersion && old->block == kLedgerBlockBytes && old->size == size &&
                      old->mtime_ms == mtime_ms && fs_exists_nofollow(work.data);
  if (usable) {
    KST_TRY(ledger.hashes, copy_verified_blocks(work.data, *old, buf));
    offset = ledger.hashes.size() * kLedgerBlockBytes;
    UniqueFd cut(::open(work.data.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!cut.valid()) return fs_errno_error(errno);
    // Cuts off everything behind the verified blocks. The file is later opened with O_APPEND, so
    // leftover bytes would end up in the middle of the result.
    if (::ftruncate(cut.get(), static_cast<off_t>(offset)) != 0) return fs_errno_error(errno);
    if (::fsync(cut.get()) != 0) return fs_errno_error(errno);
  } else {
    (void)::unlink(work.data.c_str());
    (void)::unlink(work.ledger.c_str());
  }
  // Saved before any new data is written, so the ledger on disk lists just the blocks that were
  // kept, or none on a fresh start.
  KST_TRY_STATUS(foldersync_save_ledger(work.ledger, ledger));

  KST_TRY(UniqueFd in, fs_open_regular_read(source));
  if (offset != 0 && ::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return fs_errno_error(errno);
  UniqueFd out(::open(work.data.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return fs_errno_error(errno);

  std::uint64_t copied = 0;
  for (;;) {
    KST_TRY(const std::size_t n, copy_read_full(in.get(), buf.data(), kLedgerBlockBytes));
    if (n == 0) break;
    const std::string_view block(reinterpret_cast<const char*>(buf.data()), n);
    if (!format::fd_write_all(out.get(), block)) return fs_errno_error(errno);
    // The block is flushed before its hash is recorded, so the ledger does not run ahead of the
    // data. An early return from this loop leaves both work files for the next attempt.
    if (::fdatasync(out.get()) != 0) return fs_errno_error(errno);
    ledger.hashes.push_back(copy_block_hex(buf.data(), n));
    KST_TRY_STATUS(foldersync_save_ledger(work.ledger, ledger));
    copied += n;
    // A short block is the end of the source. A file of exactly 16 MiB has none: its four full
    // blocks are followed by a read of 0 bytes, which ends the loop above.
    if (n < kLedgerBlockBytes) break;
  }
  // Kept and new bytes must add up to the whole file, for example 16 MiB resumed plus 2 MiB copied
  // for 18 MiB.
  if (offset + copied != size) return copy_size_mismatch();
  struct stat pst {};
  if (::fstat(out.get(), &pst) != 0) return fs_errno_error(errno);
  if (static_cast<std::uint64_t>(pst.st_size) != size) return copy_size_mismatch();
  KST_TRY_STATUS(copy_source_unchanged(source, size, mtime_ns));
  KST_TRY_STATUS(fs_set_mtime(out.get(), mtime_ns));
  KST_TRY_STATUS(fs_close_checked(out));
  KST_TRY_STATUS(copy_publish_work_file(work.data, target, replace, rel));
  (void)::unlink(work.ledger.c_str());
  return CopyOutcome{copied, offset};
}

Status foldersync_rename_fallback_copy(const std::filesystem::path& from, const std::filesystem::path& temp,
                                       std::uint64_t size, std::int64_t mtime_ns, const std::filesystem::path& target) {
  KST_TRY(UniqueFd in, fs_open_regular_read(from));
  KST_TRY(UniqueFd out, fs_create_new(temp));
  // The count is not needed, since the size of the written file is checked below. `from` stays in
  // place and `temp` must not exist yet; after a failure, removing `temp` is left to the caller.
  KST_TRY(const std::uint64_t copied, fs_copy_fd(in.get(), out.get()));
  (void)copied;
  if (::fsync(out.get()) != 0) return fs_errno_error(errno);
  struct stat tst {};
  if (::fstat(out.get(), &tst) != 0) return fs_errno_error(errno);
  if (static_cast<std::uint64_t>(tst.st_size) != size) return copy_size_mismatch();
  KST_TRY_STATUS(fs_set_mtime(out.get(), mtime_ns));
  KST_TRY_STATUS(fs_close_checked(out));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fs_errno_error(errno);
  return ok_status();
}

}  // namespace kst::foldersync
