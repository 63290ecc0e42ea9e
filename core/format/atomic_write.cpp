#include "core/format/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/base/utf8.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::format {

namespace fs = std::filesystem;

// ---- the POSIX calls ----

int AtomicWriteOps::create_new(const fs::path& path, unsigned mode, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  // Held until the descriptor closes, after the publish: a sweep that can take it knows the writer
  // is gone. Before its first byte, so a temporary with bytes and no lock is never one in flight.
  // A file system without locks leaves its temporaries to the age sweep. Never waited for: the
  // file is new and no one else holds it, and a network file system's lock service may be slow.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  return 0;
}

int AtomicWriteOps::mode_of(const fs::path& path, unsigned& mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode = static_cast<unsigned>(st.st_mode) & 0777u;
  return 0;
}

int AtomicWriteOps::set_mode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? 0 : errno; }

int AtomicWriteOps::write(int fd, ByteView data, std::size_t& written) {
  written = 0;
  const ssize_t n = ::write(fd, data.data(), data.size());
  if (n < 0) return errno;
  written = static_cast<std::size_t>(n);
  return 0;
}

int AtomicWriteOps::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }
int AtomicWriteOps::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

int AtomicWriteOps::rename_replace(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int AtomicWriteOps::rename_noreplace(const fs::path& from, const fs::path& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int AtomicWriteOps::link(const fs::path& existing, const fs::path& new_name) {
  return ::link(existing.c_str(), new_name.c_str()) == 0 ? 0 : errno;
}

int AtomicWriteOps::remove(const fs::path& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int AtomicWriteOps::sync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

AtomicWriteOps& posix_atomic_write_ops() {
  static AtomicWriteOps ops;
  return ops;
}

namespace {

enum class Publish { kReplace, kCreateNew };

constexpr unsigned kAtomicSharedFileMode = 0666;  // less the umask
constexpr unsigned kAtomicPrivateFileMode = 0600;

Error io_error(int err) { return core_error(CoreError::from_errno(err)); }

struct Names {
  fs::path dir;   // for syncing the folder; "." for a bare file name
  fs::path temp;  // beside the destination
};

Result<Names> names_for(const fs::path& dest) {
  if (dest.empty() || !dest.has_relative_path()) {
    return core_error(CoreError::malformed_clip("destination has no parent directory"));
  }
  const fs::path name = dest.filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == ".." || !utf8::valid(text)) {
    return core_error(CoreError::malformed_clip("destination has no file name"));
  }
  auto uuid = crypto::uuid_v4();
  if (!uuid.ok()) return to_core_error(std::move(uuid).error());
  Names n;
  n.dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  n.temp = dest.parent_path() / ("." + text + "." + crypto::uuid_text(*uuid) + ".tmp");
  return n;
}

Status write_all(AtomicWriteOps& ops, int fd, ByteView data) {
  while (!data.empty()) {
    std::size_t written = 0;
    const int err = ops.write(fd, data, written);
    if (err == EINTR) continue;
    if (err != 0) return io_error(err);
    if (written == 0) return core_error(CoreError::from_io(io_failure(IoKind::kWriteZero, "write accepted no bytes")));
    data = data.subspan(written);
  }
  return {};
}

// File systems that cannot sync a folder say so with these; the write itself has landed.
bool folder_sync_unsupported(int err) {
  return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EACCES || err == EPERM;
}

// fchmod's answers on a file system without Unix modes (FAT, exFAT, some network mounts), where
// every file has the mount's mode anyway.
bool file_modes_unsupported(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL; }

// The link call's answers on a file system without hard links.
bool links_unsupported(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }
// renameat2's answers where the file system or kernel has no exclusive rename.
bool noreplace_unsupported(int err) { return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS; }

Error already_exists(const fs::path& dest) { return core_error(CoreError::already_exists(dest.string())); }

// Publishes the temporary under the destination name only if that name is free. Clears
// `temp_exists` once the temporary's name is gone.
Status publish_create_new(AtomicWriteOps& ops, const fs::path& temp, const fs::path& dest, bool& temp_exists) {
  const int link_err = ops.link(temp, dest);
  if (link_err == 0) {
    if (int err = ops.remove(temp); err != 0) return io_error(err);
    temp_exists = false;
    return {};
  }
  if (link_err == EEXIST) return already_exists(dest);
  if (!links_unsupported(link_err)) return io_error(link_err);

  // No hard links here: an exclusive rename gives the same one-winner guarantee.
  const int rename_err = ops.rename_noreplace(temp, dest);
  if (rename_err == 0) {
    temp_exists = false;
    return {};
  }
  if (rename_err == EEXIST) return already_exists(dest);
  if (!noreplace_unsupported(rename_err)) return io_error(rename_err);
  return core_error(CoreError::from_io(IoFailure{
      IoKind::kUnsupported, link_err,
      fmt::format("this folder's file system can create a file only-if-absent neither by hard link ({}) nor by "
                  "exclusive rename ({})",
                  strerrordesc_np(link_err) ? strerrordesc_np(link_err) : "refused",
                  strerrordesc_np(rename_err) ? strerrordesc_np(rename_err) : "refused")}));
}

// `kept`, when given, receives the written file opened for reading before it is published.
Status atomic_write(const fs::path& dest, const AtomicWriteFill& fill, AtomicWriteOps& ops, Publish mode,
                    NewFileAccess access, UniqueFd* kept = nullptr) {
  KST_TRY(Names names, names_for(dest));

  // A file being replaced lends its mode to the temporary (exactly: the umask must not widen or
  // narrow what the user chose). The temporary starts owner-only until then.
  std::optional<unsigned> kept_mode;
  if (mode == Publish::kReplace) {
    unsigned m = 0;
    const int err = ops.mode_of(dest, m);
    if (err == 0) {
      kept_mode = m;
    } else if (err != ENOENT) {
      return io_error(err);
    }
  }
  const unsigned create_mode =
      kept_mode || access == NewFileAccess::kPrivate ? kAtomicPrivateFileMode : kAtomicSharedFileMode;

  int fd = -1;
  if (int err = ops.create_new(names.temp, create_mode, fd); err != 0) return io_error(err);
  bool temp_exists = true;

  Status st;
  if (kept_mode && *kept_mode != kAtomicPrivateFileMode) {
    if (int err = ops.set_mode(fd, *kept_mode); err != 0 && !file_modes_unsupported(err)) st = io_error(err);
  }
  if (st.ok()) st = fill([&](ByteView piece) { return write_all(ops, fd, piece); });
  if (st.ok()) {
    if (int err = ops.sync(fd); err != 0) st = io_error(err);
  }
  if (st.ok() && kept) {
    *kept = UniqueFd(::open(names.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!kept->valid()) st = io_error(errno);
  }
  if (st.ok()) {
    if (mode == Publish::kReplace) {
      if (int err = ops.rename_replace(names.temp, dest); err != 0) {
        st = io_error(err);
      } else {
        temp_exists = false;
      }
    } else {
      st = publish_create_new(ops, names.temp, dest, temp_exists);
    }
  }
  ops.close(fd);
  if (temp_exists) ops.remove(names.temp);  // best effort; the temporary is ours alone

  // The new name is only durable once its folder is on disk too.
  if (st.ok()) {
    if (int err = ops.sync_dir(names.dir); err != 0 && !folder_sync_unsupported(err)) st = io_error(err);
  }
  if (!st.ok() && kept) kept->reset();
  return st;
}

Status atomic_write(const fs::path& dest, ByteView data, AtomicWriteOps& ops, Publish mode, NewFileAccess access) {
  return atomic_write(
      dest, [&](const AtomicWritePut& put) { return put(data); }, ops, mode, access);
}

}  // namespace

Result<UniqueFd> atomic_write_replace_kept(const fs::path& dest, const AtomicWriteFill& fill, NewFileAccess access) {
  UniqueFd kept;
  KST_TRY_STATUS(atomic_write(dest, fill, posix_atomic_write_ops(), Publish::kReplace, access, &kept));
  return kept;
}

Status atomic_write_replace(const fs::path& dest, ByteView data, NewFileAccess access, AtomicWriteOps& ops) {
  return atomic_write(dest, data, ops, Publish::kReplace, access);
}
Status atomic_write_replace(const fs::path& dest, ByteView data, NewFileAccess access) {
  return atomic_write_replace(dest, data, access, posix_atomic_write_ops());
}
Status atomic_write_replace(const fs::path& dest, ByteView data, AtomicWriteOps& ops) {
  return atomic_write_replace(dest, data, NewFileAccess::kShared, ops);
}
Status atomic_write_replace(const fs::path& dest, ByteView data) {
  return atomic_write_replace(dest, data, NewFileAccess::kShared, posix_atomic_write_ops());
}

Status atomic_write_create_new(const fs::path& dest, ByteView data, NewFileAccess access, AtomicWriteOps& ops) {
  return atomic_write(dest, data, ops, Publish::kCreateNew, access);
}
Status atomic_write_create_new(const fs::path& dest, ByteView data, NewFileAccess access) {
  return atomic_write_create_new(dest, data, access, posix_atomic_write_ops());
}
Status atomic_write_create_new(const fs::path& dest, ByteView data, AtomicWriteOps& ops) {
  return atomic_write_create_new(dest, data, NewFileAccess::kShared, ops);
}
Status atomic_write_create_new(const fs::path& dest, ByteView data) {
  return atomic_write_create_new(dest, data, NewFileAccess::kShared, posix_atomic_write_ops());
}

bool atomic_write_is_temporary_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::size_t kUuidText = 36;
  // "." + name + "." + uuid + ".tmp", the name at least one byte.
  if (name.size() < 1 + 1 + 1 + kUuidText + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
    return false;
  const std::string_view uuid = name.substr(name.size() - kSuffix.size() - kUuidText, kUuidText);
  if (name[name.size() - kSuffix.size() - kUuidText - 1] != '.') return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace kst::format
