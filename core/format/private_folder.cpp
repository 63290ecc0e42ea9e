#include "core/format/private_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "core/base/log.hpp"
#include "core/base/unique_fd.hpp"
#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"

namespace kst::format {

namespace fs = std::filesystem;

namespace {

Error private_folder_io_error(int err) { return core_error(CoreError::from_errno(err)); }

struct SweepDirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::int64_t sweep_mtime_ms(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

Status private_folder_create(const fs::path& dir) {
  if (dir.empty()) return private_folder_io_error(ENOENT);
  // Parents first, each created owner-only when missing (an existing one is not touched).
  fs::path at;
  for (const fs::path& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return private_folder_io_error(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return private_folder_io_error(errno);
  if (!S_ISDIR(st.st_mode)) return private_folder_io_error(ENOTDIR);
  if ((st.st_mode & 0077) != 0 && st.st_uid == ::geteuid()) {
    if (::chmod(dir.c_str(), kPrivateFolderMode) != 0) return private_folder_io_error(errno);
  }
  return {};
}

namespace {

// Each temporary of `dir` (of writes to `of_file` alone, when given) that `gone` says its writer
// left is removed; how many were.
template <class Gone>
std::size_t sweep_temporaries_where(const fs::path& dir, std::string_view of_file, const Gone& gone) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  std::unique_ptr<DIR, SweepDirCloser> d(::fdopendir(dfd));
  if (!d) {
    ::close(dfd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name = e->d_name;
    if (!atomic_write_is_temporary_name(name)) continue;
    // "." + of_file + "." + a UUID (36 characters) + ".tmp", and nothing else.
    if (!of_file.empty() && (name.size() != of_file.size() + 42 || name.substr(1, of_file.size()) != of_file)) continue;
    struct stat st {};
    // Links are not followed: only a regular file of that name is ours.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!gone(dfd, e->d_name, st)) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace

std::size_t private_folder_sweep_temporaries(const fs::path& dir, std::int64_t now_ms, std::string_view of_file) {
  return sweep_temporaries_where(dir, of_file, [&](int, const char*, const struct stat& st) {
    return now_ms - sweep_mtime_ms(st) > kStaleTemporaryMs;
  });
}

std::size_t private_folder_sweep_abandoned_temporaries(const fs::path& dir, std::string_view of_file) {
  return sweep_temporaries_where(dir, of_file, [](int dfd, const char* name, const struct stat&) {
    UniqueFd fd(::openat(dfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Locked before its first byte: an empty one may be a write that has not taken its lock yet.
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  });
}

void private_folders_prepare(std::span<const fs::path> dirs, std::int64_t now_ms) {
  for (const fs::path& dir : dirs) {
    if (Status st = private_folder_create(dir); !st.ok()) {
      log_fmt("private folder {}: {}", dir.string(), st.error().message());
      continue;
    }
    if (const std::size_t n = private_folder_sweep_temporaries(dir, now_ms); n > 0)
      log_fmt("private folder {}: removed {} temporary file(s) left by an interrupted write", dir.string(), n);
  }
}

}  // namespace kst::format
