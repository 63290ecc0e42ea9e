#include "core/format/atomic_write.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/base/utf8.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::format {

namespace fs = std::filesystem;

// ---- the POSIX calls ----

int AtomicWriteOps::create_new(const fs::path& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd < 0 ? errno : 0;
}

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

enum class Publish { Replace, CreateNew };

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
    if (written == 0) return core_error(CoreError::from_io(io_failure(IoKind::WriteZero, "write accepted no bytes")));
    data = data.subspan(written);
  }
  return {};
}

// File systems that cannot sync a folder say so with these; the write itself has landed.
bool folder_sync_unsupported(int err) {
  return err == EINVAL || err == EOPNOTSUPP || err == ENOSYS || err == EACCES || err == EPERM;
}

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
      IoKind::Unsupported, link_err,
      fmt::format("this folder's file system can create a file only-if-absent neither by hard link ({}) nor by "
                  "exclusive rename ({})",
                  strerrordesc_np(link_err) ? strerrordesc_np(link_err) : "refused",
                  strerrordesc_np(rename_err) ? strerrordesc_np(rename_err) : "refused")}));
}

Status atomic_write(const fs::path& dest, ByteView data, AtomicWriteOps& ops, Publish mode) {
  KST_TRY(Names names, names_for(dest));

  int fd = -1;
  if (int err = ops.create_new(names.temp, fd); err != 0) return io_error(err);
  bool temp_exists = true;

  Status st = write_all(ops, fd, data);
  if (st.ok()) {
    if (int err = ops.sync(fd); err != 0) st = io_error(err);
  }
  if (st.ok()) {
    if (mode == Publish::Replace) {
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
  return st;
}

}  // namespace

Status atomic_write_replace(const fs::path& dest, ByteView data, AtomicWriteOps& ops) {
  return atomic_write(dest, data, ops, Publish::Replace);
}
Status atomic_write_replace(const fs::path& dest, ByteView data) {
  return atomic_write_replace(dest, data, posix_atomic_write_ops());
}

Status atomic_write_create_new(const fs::path& dest, ByteView data, AtomicWriteOps& ops) {
  return atomic_write(dest, data, ops, Publish::CreateNew);
}
Status atomic_write_create_new(const fs::path& dest, ByteView data) {
  return atomic_write_create_new(dest, data, posix_atomic_write_ops());
}

}  // namespace kst::format
