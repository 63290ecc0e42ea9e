/*
 * Puts received bytes into a folder under a free name, without replacing an existing file.
 * unique_target_path creates the final name straight away and hands over its open descriptor,
 * which write_all_and_close fills and closes. save_received_clip_file instead writes a temporary
 * file in the same folder and gives it its final name through unique_target_publish, so a
 * half-written file does not show under that name. Both searches walk the same candidate names in
 * the same order.
 */
#include "core/sync/received_files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/base/utf8.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/clip_payload.hpp"
#include "core/format/file_name.hpp"

namespace kst::sync {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kReceivedFileMode = 0644;

// strerrordesc_np gives null for an unknown number, hence the fallback.
std::string received_errno_text(int err) {
  const char* d = strerrordesc_np(err);
  return d ? std::string(d) : fmt::format("error {}", err);
}

Error received_io_error(std::string_view what, const fs::path& path, int err) {
  return Error(fmt::format("could not {} {}: {}", what, path.string(), received_errno_text(err)));
}

Error received_no_free_name(const fs::path& folder, std::string_view name) {
  return Error(fmt::format("every name from \"{}\" to \"{}\" is already taken in {}; nothing was written", name,
                           unique_candidate_name(name, kUniqueNameTries), folder.string()));
}

// The candidate names in order: the name itself, then its alternatives.
std::string received_candidate(std::string_view name, unsigned i) {
  return i == 0 ? std::string(name) : unique_candidate_name(name, i);
}

Status received_write_fd(int fd, ByteView data) {
  auto& ops = format::posix_atomic_write_ops();
  while (!data.empty()) {
    std::size_t n = 0;
    if (int err = ops.write(fd, data, n); err != 0) {
      if (err == EINTR) continue;
      return Error(received_errno_text(err));
    }
    // A write that reports success but takes nothing would otherwise repeat forever.
    if (n == 0) return Error("the file system accepted no more bytes");
    // A write may take only part of the data; the rest goes in the next round.
    data = data.subspan(n);
  }
  // Synced before the caller closes the file, so a late disk error still fails the write.
  if (int err = ops.sync(fd); err != 0) return Error(received_errno_text(err));
  return {};
}

}  // namespace

std::optional<std::string> clip_safe_file_name(std::string_view name) { return format::received_file_name(name); }

std::string unique_candidate_name(std::string_view name, unsigned i) {
  const auto dot = name.rfind('.');
  // "a.tar.gz" with 1 gives "a.tar (1).gz"; a leading dot starts no extension, so ".profile" gives
  // ".profile (1)".
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", utf8::lossy(name), i);
  return fmt::format("{} ({}).{}", utf8::lossy(name.substr(0, dot)), i, utf8::lossy(name.substr(dot + 1)));
}

// The source gives up the descriptor, or both destructors would close the same number.
TargetFile::TargetFile(TargetFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

TargetFile::~TargetFile() {
  if (fd_ >= 0) (void)format::posix_atomic_write_ops().close(fd_);
}

Status TargetFile::write_all_and_close(ByteView data) {
  if (fd_ < 0) return Error("the file is already closed");
  Status st = received_write_fd(fd_, data);
  const int err = format::posix_atomic_write_ops().close(fd_);
  // Cleared even when the close failed, so the destructor does not close a number that may be in
  // use again.
  fd_ = -1;
  if (st.ok() && err != 0) st = Error(received_errno_text(err));
  if (!st.ok()) return Error(fmt::format("could not write {}: {}", path_.string(), st.error().to_string()));
  return {};
}

Result<TargetFile> unique_target_path(const fs::path& folder, std::string_view name) {
  auto& ops = format::posix_atomic_write_ops();
  for (unsigned i = 0; i <= kUniqueNameTries; ++i) {
    fs::path candidate = folder / received_candidate(name, i);
    int fd = -1;
    // Creating the file is also the test for a free name, so no other process can take the name in
    // between.
    const int err = ops.create_new(candidate, kReceivedFileMode, fd);
    if (err == 0) return TargetFile(std::move(candidate), fd);
    if (err != EEXIST) return received_io_error("create", candidate, err);
  }
  return received_no_free_name(folder, name);
}

Result<fs::path> unique_target_publish(const fs::path& folder, std::string_view name, const fs::path& temp) {
  auto& ops = format::posix_atomic_write_ops();
  bool use_link = false;  // after the file system refused an exclusive rename
  for (unsigned i = 0; i <= kUniqueNameTries; ++i) {
    fs::path candidate = folder / received_candidate(name, i);
    if (!use_link) {
      const int err = ops.rename_noreplace(temp, candidate);
      if (err == 0) return candidate;
      if (err == EEXIST) continue;
      if (err != EINVAL && err != EOPNOTSUPP && err != ENOSYS) return received_io_error("save", candidate, err);
      // The same candidate goes on to the link below, and later candidates skip the rename.
      use_link = true;
    }
    // No exclusive rename here: a hard link fails on an existing name just the same.
    const int err = ops.link(temp, candidate);
    // The file now has two names; removing the temporary one leaves the final one.
    if (err == 0) {
      (void)ops.remove(temp);
      return candidate;
    }
    if (err != EEXIST) return received_io_error("save", candidate, err);
  }
  return received_no_free_name(folder, name);
}

Result<fs::path> save_received_clip_file(const fs::path& folder, ByteView payload) {
  KST_TRY(format::FilePayloadView file, format::file_payload_decode(payload));
  auto safe = clip_safe_file_name(file.meta.name);
  // Checked before anything is created, so a refused name leaves no file behind.
  if (!safe) return Error("received file has an unsafe filename");

  static std::atomic<std::uint64_t> counter{0};
  // The process id and the counter keep simultaneous saves apart; using the target folder keeps
  // rename and link within one file system.
  const fs::path temp = folder / fmt::format(".kestralon-{}-{}.part", ::getpid(), counter.fetch_add(1));
  auto& ops = format::posix_atomic_write_ops();
  int fd = -1;
  if (int err = ops.create_new(temp, kReceivedFileMode, fd); err != 0) return received_io_error("create", temp, err);
  Status st = received_write_fd(fd, payload.subspan(file.offset, file.length));
  // The close runs in either case; its error counts only when the write succeeded.
  if (int err = ops.close(fd); st.ok() && err != 0) st = Error(received_errno_text(err));
  if (!st.ok()) {
    (void)ops.remove(temp);
    return Error(fmt::format("could not write {}: {}", temp.string(), st.error().to_string()));
  }
  auto saved = unique_target_publish(folder, *safe, temp);
  if (!saved) (void)ops.remove(temp);
  return saved;
}

}  // namespace kst::sync
