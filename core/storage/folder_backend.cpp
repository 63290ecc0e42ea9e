/*
 * Carries out the sync folder operations straight on POSIX calls and keeps no state between them:
 * the directories themselves are the only thing calls share. A name or device id given by the
 * caller is checked before a path is used with it. Clip reads go through `folder_open_clip` and
 * then `folder_read_up_to`, both listings start from `folder_scan`, and writes end in the
 * `format::atomic_write_*` functions.
 */
#include "core/storage/folder_backend.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <span>

#include "core/base/utf8.hpp"
#include "core/error/core_error.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/fd_write.hpp"

namespace kst::storage {

namespace {

namespace fs = std::filesystem;

Error folder_errno_error(int err) { return core_error(CoreError::from_errno(err)); }

// Owns the descriptor and closes it on every return path. It must not be copied, since each copy
// would close the same number.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads up to `cap` bytes from the current position; a short file ends earlier.
Result<Bytes> folder_read_up_to(int fd, std::uint64_t cap, std::size_t reserve) {
  Bytes out;
  out.reserve(reserve);
  std::uint8_t buf[65536];
  while (out.size() < cap) {
    // Each round asks for the smaller of the buffer and what the cap leaves: a cap of 100000 gives
    // 65536, then 34464, so `out` never passes the cap.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, cap - out.size()));
    const std::optional<std::size_t> n = format::fd_read_full(fd, std::span(buf, want));
    if (!n) return folder_errno_error(errno);
    out.insert(out.end(), buf, buf + *n);
    if (*n < want) break;  // the end of the file
  }
  return out;
}

// The names of the regular files in `dir` that are valid UTF-8 and not transient, in the order
// the file system returns them.
Result<std::vector<std::string>> folder_scan(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return folder_errno_error(errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;  // the end, or an entry that cannot be read: the scan ends with what it has
    std::string_view name(e->d_name);
    if (!utf8::valid(name) || format::file_name_is_transient(name)) continue;
    bool regular = e->d_type == DT_REG;
    // Some file systems do not fill in the entry type, so the file is asked directly. Not
    // following links keeps the answer the same as for DT_REG: a symbolic link is not a regular
    // file.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    // `name` points into the entry that the next `readdir` may overwrite, so the list takes a
    // copy.
    if (regular) names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

fs::path folder_clip_path(const vault::SyncFolder& f, std::string_view name) { return f.clips / std::string(name); }

// On success the caller owns the descriptor and has to close it. A missing file gets its own error
// carrying the name, apart from other open failures.
Result<int> folder_open_clip(const vault::SyncFolder& f, std::string_view name) {
  KST_TRY_STATUS(entry_name_check(name));
  int fd = ::open(folder_clip_path(f, name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return core_error(CoreError::not_found(std::string(name)));
    return folder_errno_error(errno);
  }
  return fd;
}

}  // namespace

Status folder_put_device_file(const vault::SyncFolder& f, std::string_view device_id, ByteView bytes) {
  KST_TRY_STATUS(device_id_check(device_id));
  return format::atomic_write_replace(f.vv / (std::string(device_id) + ".vv"), bytes);
}

Status folder_overwrite_clip(const vault::SyncFolder& f, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(overwrite_name_check(name));
  fs::path path = folder_clip_path(f, name);
  struct stat st {};
  // Any failure to look at the clip counts as not found, and then nothing is written.
  if (::stat(path.c_str(), &st) != 0) return core_error(CoreError::not_found(std::string(name)));
  return format::atomic_write_replace(path, bytes);
}

// Only a failed scan fails the call. A file that yields no device id, or cannot be opened or read,
// is left out, and one longer than `kWatermarkReadCap` comes back as its first bytes.
Result<std::vector<DeviceFile>> folder_read_device_files(const vault::SyncFolder& f) {
  KST_TRY(auto names, folder_scan(f.vv));
  std::vector<DeviceFile> out;
  for (const auto& name : names) {
    auto id = watermark_name_device_id(name);
    if (!id) continue;
    int fd = ::open((f.vv / name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // gone or locked since the scan: left out
    FdCloser closer{fd};
    auto bytes = folder_read_up_to(fd, kWatermarkReadCap, 4096);
    if (!bytes) continue;
    out.push_back({std::move(*id), std::move(bytes).value()});
  }
  return out;
}

Result<Bytes> folder_read(const vault::SyncFolder& f, std::string_view name) {
  KST_TRY(int fd, folder_open_clip(f, name));
  FdCloser closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return folder_errno_error(errno);
  auto length = static_cast<std::uint64_t>(st.st_size);
  // Checked before the read because `length` is also the amount of memory reserved below.
  if (length > kClipReadCap) return core_error(CoreError::too_large(length, kClipReadCap));
  // One byte past the cap tells a file that grew since the length was taken.
  KST_TRY(Bytes bytes, folder_read_up_to(fd, kClipReadCap + 1, static_cast<std::size_t>(length)));
  // The read stops one byte past the cap, so the size reported here is `kClipReadCap + 1` however
  // large the file has become.
  if (bytes.size() > kClipReadCap) return core_error(CoreError::too_large(bytes.size(), kClipReadCap));
  return bytes;
}

// A shorter file gives fewer bytes without an error, and `max_bytes` of 0 gives an empty result.
// The whole of `max_bytes` is reserved up front, whatever the file's length.
Result<Bytes> folder_read_head(const vault::SyncFolder& f, std::string_view name, std::size_t max_bytes) {
  KST_TRY(int fd, folder_open_clip(f, name));
  FdCloser closer{fd};
  return folder_read_up_to(fd, max_bytes, max_bytes);
}

Status folder_put_clip(const vault::SyncFolder& f, std::string_view name, ByteView bytes) {
  KST_TRY_STATUS(entry_name_check(name));
  return format::atomic_write_create_new(folder_clip_path(f, name), bytes);
}

Result<std::vector<std::string>> folder_list_entries(const vault::SyncFolder& f) {
  KST_TRY(auto names, folder_scan(f.clips));
  std::erase_if(names, [](const std::string& n) { return !listing_name_accepted(n); });
  return names;
}

std::optional<FolderStamp> folder_change_stamp(const vault::SyncFolder& f) {
  struct stat clips {
  }, vv{};
  if (::stat(f.clips.c_str(), &clips) != 0 || ::stat(f.vv.c_str(), &vv) != 0) return std::nullopt;
  // One number per time keeps stamps comparable: 5 s and 250 ns become 5'000'000'250.
  const auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  FolderStamp s;
  // Device and inode numbers tell a directory that was swapped or mounted anew from the earlier
  // one, even if its times happen to match.
  s.parts = {static_cast<std::int64_t>(clips.st_dev),
             static_cast<std::int64_t>(clips.st_ino),
             ns(clips.st_mtim),
             ns(clips.st_ctim),
             static_cast<std::int64_t>(vv.st_ino),
             ns(vv.st_mtim),
             ns(vv.st_ctim),
             static_cast<std::int64_t>(vv.st_dev)};
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t newest = std::max({ns(clips.st_mtim), ns(clips.st_ctim), ns(vv.st_mtim), ns(vv.st_ctim)});
  // With the newest time at 10.0 s, a stamp taken at 11.5 s is unsettled and one at 12.0 s is
  // settled. A time ahead of the clock gives a negative difference and stays unsettled. Equality
  // compares `parts` alone, so `settled` has to be looked at separately.
  s.settled = ns(now) - newest >= std::int64_t{2'000'000'000};
  return s;
}

Status folder_delete(const vault::SyncFolder& f, std::string_view name) {
  KST_TRY_STATUS(entry_name_check(name));
  // A file that is already gone counts as deleted, so repeating a delete succeeds.
  if (::unlink(folder_clip_path(f, name).c_str()) != 0 && errno != ENOENT) return folder_errno_error(errno);
  return ok_status();
}

}  // namespace kst::storage
