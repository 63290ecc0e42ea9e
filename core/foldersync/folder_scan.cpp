/*
 * Lists the files under a job root and gives them content digests as far as a read budget allows.
 * foldersync_scan walks the tree through open directory handles and sorts what it finds into
 * settled entries, files changed too recently and leftover temporaries. foldersync_hash_pass then
 * fills in digests, taking them from the stored state where size and time agree and reading the
 * file otherwise. foldersync_state_map turns entries into the stored form, and
 * foldersync_remove_stale_temps deletes the leftovers the scan reported.
 */
#include "core/foldersync/folder_scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/uuid.hpp"
#include "core/foldersync/fs_ops.hpp"
#include "core/foldersync/path_guards.hpp"

namespace kst::foldersync {

namespace {

bool scan_is_uuid_text(std::string_view t);

// "N.syncing.<uuid>": a copy's temporary, not a resumable partial copy.
bool scan_is_temp_name(std::string_view name) {
  constexpr std::string_view kMark = ".syncing.";
  // The last mark counts, so a temporary made from a name that already holds one is recognised:
  // "a.syncing.partial.blocks.syncing.<uuid>" is tested on its final part.
  const std::size_t at = name.rfind(kMark);
  return at != std::string_view::npos && at != 0 && scan_is_uuid_text(name.substr(at + kMark.size()));
}

bool scan_is_uuid_text(std::string_view t) {
  if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  constexpr std::string_view kUrn = "urn:uuid:";
  if (t.size() == kUrn.size() + 36 && t.substr(0, kUrn.size()) == kUrn) t = t.substr(kUrn.size());
  return (t.size() == 32 || t.size() == 36) && crypto::uuid_parse(t).ok();
}

struct FolderScanWalk {
  const JobConfig& config;
  std::int64_t now_ns;
  FolderScan out;

  bool excluded(std::string_view name) const {
    for (const std::string& p : config.exclude)
      if (foldersync_exclude_matches(p, name)) return true;
    return false;
  }

  // Takes over dir_fd: fdopendir hands it to the stream, which closes it, and the failure path
  // closes it by hand.
  Status walk(int dir_fd, const std::string& prefix) {
    DIR* d = ::fdopendir(dir_fd);
    if (!d) {
      const int err = errno;
      ::close(dir_fd);
      return fs_errno_error(err);
    }
    struct DirCloser {
      DIR* d;
      ~DirCloser() { ::closedir(d); }
    } closer{d};
    for (;;) {
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) return fs_errno_error(errno);
        return ok_status();
      }
      const std::string raw = e->d_name;
      if (raw == "." || raw == "..") continue;
      const std::string name = utf8::lossy(raw);
      // Patterns see single names, not paths, so an excluded folder is never entered. Coming
      // first, this test also keeps excluded temporaries out of stale_temps.
      if (excluded(name)) continue;
      if (foldersync_is_work_file_name(name)) {
        if (scan_is_temp_name(name)) out.stale_temps.push_back(prefix.empty() ? raw : prefix + "/" + raw);
        continue;
      }
      if (config.archive_folder && name == *config.archive_folder) continue;
      // The path keeps the listing's own bytes so the copy can open what the scan saw.
      const std::string rel = prefix.empty() ? raw : prefix + "/" + raw;
      struct stat st {};
      if (::fstatat(::dirfd(d), raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fs_errno_error(errno);
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        // Opened relative to the parent and without following links, so a folder swapped for a
        // link since the fstatat fails the scan instead of leading out of the root.
        const int sub = ::openat(::dirfd(d), raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) return fs_errno_error(errno);
        KST_TRY_STATUS(walk(sub, rel));
        continue;
      }
      const std::int64_t mtime = fs_mtime_ns(st);
      const bool future = mtime > now_ns;
      const std::uint64_t age_s = future ? 0 : static_cast<std::uint64_t>((now_ns - mtime) / 1'000'000'000);
      // A time ahead of the clock counts as unstable. With stable_seconds at 5, a file changed 4.9
      // s ago has age 4 and waits, while one changed 5.2 s ago has age 5 and is listed.
      if (future || age_s < config.stable_seconds) {
        out.unstable.push_back(rel);
        continue;
      }
      out.entries[rel] = FolderEntry{static_cast<std::uint64_t>(st.st_size), mtime, std::nullopt};
    }
  }
};

// True means the hash pass leaves that file without a digest and goes on; false ends the pass with
// the error.
bool scan_hash_failure_tolerated(const Error& err) {
  const CoreError* ce = as_core_error(err);
  if (!ce || ce->code != CoreErrorCode::kIo) return false;
  switch (ce->io.kind) {
    case IoKind::kWouldBlock:
    case IoKind::kTimedOut:
    case IoKind::kInterrupted:
    case IoKind::kNotFound:
    case IoKind::kPermissionDenied:
      return true;
    default:
      return ce->io.os_code && *ce->io.os_code >= 362 && *ce->io.os_code <= 404;
  }
}

}  // namespace

StateEntry foldersync_state_of(const FolderEntry& entry) {
  // Nanoseconds become milliseconds here, which is why the hash pass converts before comparing
  // times.
  return StateEntry{entry.size, fs_ns_to_ms(entry.mtime_ns), entry.hash};
}

StateMap foldersync_state_map(const FolderEntries& entries) {
  StateMap out;
  for (const auto& [rel, e] : entries) out.emplace_hint(out.end(), rel, foldersync_state_of(e));
  return out;
}

Result<std::filesystem::path> foldersync_temp_path(const std::filesystem::path& path) {
  if (path.filename().empty()) return fs_bad_file_name();
  KST_TRY(const crypto::Uuid id, crypto::uuid_v4());
  return path.parent_path() / (fs_name_text(path) + ".syncing." + crypto::uuid_text(id));
}

std::uint64_t foldersync_remove_stale_temps(const std::filesystem::path& root, const FolderScan& scan) {
  std::uint64_t removed = 0;
  for (const auto& rel : scan.stale_temps) {
    const std::filesystem::path p = root / rel;
    // The tree may have changed since the scan, so the parent is checked first, and a name that is
    // no longer a regular file is left alone.
    if (!foldersync_parent_is_within(root, p)) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(p.c_str()) == 0) ++removed;
  }
  return removed;
}

bool foldersync_is_work_file_name(std::string_view name) {
  constexpr std::string_view kMark = ".syncing.";
  const std::size_t at = name.rfind(kMark);
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view rest = name.substr(at + kMark.size());
  return rest == "partial" || rest == "partial.blocks" || scan_is_uuid_text(rest);
}

bool foldersync_exclude_matches(std::string_view pattern, std::string_view name) {
  // A star at the front is tested first and the rest is taken literally: "*.tmp" matches "a.tmp",
  // "*" alone matches every name, and "*a*" looks for names ending in "a*".
  if (!pattern.empty() && pattern.front() == '*') {
    const std::string_view suffix = pattern.substr(1);
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  }
  if (!pattern.empty() && pattern.back() == '*') {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return name.substr(0, prefix.size()) == prefix;
  }
  return pattern == name;
}

Result<FolderScan> foldersync_scan(const std::filesystem::path& root, const JobConfig& config, const Clock& clock) {
  FolderScanWalk walk{config, clock.wall_ms() * 1'000'000, {}};
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fs_errno_error(errno);
  KST_TRY_STATUS(walk.walk(fd, ""));
  return std::move(walk.out);
}

Result<std::uint64_t> foldersync_hash_pass(const std::filesystem::path& root, FolderEntries& entries,
                                           const StateMap& stored, std::uint64_t budget) {
  std::uint64_t total = 0;
  for (auto& [rel, entry] : entries) {
    const auto known = stored.find(rel);
    if (known != stored.end() && known->second.hash && known->second.size == entry.size &&
        known->second.mtime_ms == fs_ns_to_ms(entry.mtime_ns)) {
      entry.hash = known->second.hash;
      continue;
    }
    // The sum stops at the largest value instead of wrapping round to a small one that would seem
    // to fit.
    const std::uint64_t next = entry.size > std::numeric_limits<std::uint64_t>::max() - total
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : total + entry.size;
    // Skips this file only: with a budget of 100 and 70 already read, a file of 50 is passed over,
    // but a later one of 20 still gets its digest.
    if (next > budget) continue;
    KST_TRY_STATUS(foldersync_safe_rel(rel));
    auto digest = foldersync_hash_file(root / rel);
    if (!digest) {
      if (scan_hash_failure_tolerated(digest.error())) continue;
      return std::move(digest).error();
    }
    entry.hash = *digest;
    // Counted only after success, so a tolerated failure uses up none of the budget.
    total = next;
  }
  return total;
}

Result<Digest> foldersync_hash_file(const std::filesystem::path& path) {
  constexpr std::size_t kHashReadBytes = 65536;
  KST_TRY(UniqueFd fd, fs_open_regular_read(path));
  std::vector<std::uint8_t> buf(kHashReadBytes);
  crypto::Blake3 h;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs_errno_error(errno);
    }
    if (n == 0) break;
    h.update(ByteView(buf.data(), static_cast<std::size_t>(n)));
  }
  return h.finish();
}

std::string foldersync_hash_hex(const Digest& digest) { return hex_encode(ByteView(digest.data(), digest.size())); }

}  // namespace kst::foldersync
