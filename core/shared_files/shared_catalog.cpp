/*
 * Pins a shared folder by device and inode, lists what is below it, serves the list in pages and
 * reopens a listed file for sending. Choosing or reopening a root refuses one that lies in private
 * storage and notes the private folders to leave out. The scan and the later resolve both consult
 * those notes and walk from the root's descriptor without following links. The catalog keeps
 * entries for paging and an index from entry id to relative path; resolve looks up the path there
 * and compares the file's present version with the one asked for.
 */
#include "core/shared_files/shared_catalog.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/base/encoding.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/uuid.hpp"
#include "core/json/record.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::shared_files {

ShareFd& ShareFd::operator=(ShareFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor closes nothing and the descriptor has one owner.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

ShareFd::~ShareFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// O_DIRECTORY makes the open fail on anything but a folder. O_NOFOLLOW is added just for folders
// below the root.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// An inode number is unique only within its device, so the two are always compared together.
FileId file_id(const struct stat& st) { return {static_cast<std::uint64_t>(st.st_dev), st.st_ino}; }

bool contains(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Fails when the path does not exist, unlike normalise_private, which has to cope with folders yet
// to be made.
Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return share_io(errno, path);
  std::string out(resolved);
  std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
  return out;
}

std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out(base);
  // Avoids a doubled slash under the file system root: "/" and "a" give "/a", while "/s" and "a"
  // give "/s/a".
  if (out.back() != '/') out += '/';
  out += name;
  return out;
}

// A private path as it would be once it exists: the canonical form of its nearest existing
// ancestor with the missing names after it.
std::string normalise_private(const std::string& path) {
  std::string head = path;
  std::vector<std::string> tail;
  // Takes names off the end until the rest resolves. For "/data/app/new/keys" where "/data/app"
  // exists and resolves to "/mnt/app", tail holds "keys", "new"; put back in reverse, they give
  // "/mnt/app/new/keys".
  while (!head.empty()) {
    char* resolved = ::realpath(head.c_str(), nullptr);
    if (resolved != nullptr) {
      std::string out(resolved);
      std::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's buffer
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out = join(out, *it);
      return out;
    }
    const auto slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") break;
    tail.push_back(head.substr(slash + 1));
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  return path;
}

bool inside_private(const SharedRoot& root, std::string_view full) {
  return std::any_of(root.private_paths.begin(), root.private_paths.end(),
                     [&](const std::string& p) { return path_within(full, p); });
}

Result<SharedRoot> guard(std::string path, std::string share_id, FileId id, ShareFd dir,
                         const std::vector<std::string>& private_paths) {
  SharedRoot root;
  root.path = std::move(path);
  root.share_id = std::move(share_id);
  root.id = id;
  root.dir = std::move(dir);
  for (const std::string& raw : private_paths) {
    std::string p = normalise_private(raw);
    // A private path that is missing, or is not a folder, does not open here and is guarded by its
    // path alone.
    const ShareFd fd(::open(p.c_str(), kDirFlags));
    if (fd.valid()) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return share_io(errno, p);
      // The id catches the same folder reached by another path; the path test catches a root
      // somewhere below the private folder. A private folder below the root is no error and is
      // left out of the scan instead.
      if (file_id(st) == root.id || path_within(root.path, p)) return share_message(kPrivateStorageText);
      root.excluded.push_back(file_id(st));
    } else if (path_within(root.path, p)) {
      return share_message(kPrivateStorageText);
    }
    // Kept for private folders that exist as well as for those that do not, so one created after
    // this call is still left out by name.
    root.private_paths.push_back(std::move(p));
  }
  return root;
}

Result<std::pair<ShareFd, FileId>> open_dir(const std::string& path) {
  ShareFd fd(::open(path.c_str(), kDirFlags));
  if (!fd.valid()) return share_io(errno, path);
  struct stat st {};
  // Asks the open descriptor, not the path, so the id belongs to the folder actually held even if
  // the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return share_io(errno, path);
  return std::pair<ShareFd, FileId>{std::move(fd), file_id(st)};
}

std::optional<std::uint64_t> modified_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Depends on the share and the relative path alone, so a file keeps its id from scan to scan while
// a change of content shows in its version.
std::string entry_id(std::string_view share_id, std::string_view rel) {
  crypto::Sha256 h;
  h.update(as_bytes(share_id)).update(as_bytes(rel));
  return hex_encode(h.finish());
}

bool name_left_out(std::string_view name, bool include_hidden) {
  if (!include_hidden && name.starts_with('.')) return true;
  // These names and the endings below are left out even when hidden files are included.
  if (name == "Thumbs.db" || name == "desktop.ini") return true;
  return name.ends_with(".syncing") || name.ends_with(".syncing.partial");
}

// Walks depth first and appends each folder before its contents, so a parent always stands earlier
// in the list than its children.
struct Scan {
  const SharedRoot& root;
  const CatalogOptions& options;
  const KeepGoing& keep_going;
  SharedCatalog& catalog;

  // One folder, given its own descriptor (taken over and closed here).
  Status folder(ShareFd dir, std::size_t depth, const std::string& rel, const std::string& id) {
    // The root is depth 0. A folder at the limit is itself listed by entry, but its contents are
    // not read and it adds one to skipped.
    if (depth >= kCatalogDepthMax) {
      ++catalog.skipped;
      return ok_status();
    }
    DIR* stream = ::fdopendir(dir.get());
    if (stream == nullptr) return share_io(errno, rel.empty() ? root.path : rel);
    // Released only after fdopendir succeeded: on failure the ShareFd still closes it, and on
    // success closedir does. The number stays usable for the calls in entry while the stream is
    // open.
    const int fd = dir.release();  // the stream owns it now
    const std::unique_ptr<DIR, int (*)(DIR*)> owned(stream, ::closedir);
    for (;;) {
      if (!keep_going()) return share_access_removed();
      // readdir returns null both at the end and on an error; only an errno cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* d = ::readdir(stream);
      if (d == nullptr) {
        if (errno != 0) return share_io(errno, rel.empty() ? root.path : rel);
        return ok_status();
      }
      const std::string_view raw(d->d_name);
      if (raw == "." || raw == "..") continue;
      KST_TRY_STATUS(entry(fd, raw, depth, rel, id));
    }
  }

  Status entry(int dir, std::string_view raw, std::size_t depth, const std::string& parent_rel,
               const std::string& parent_id) {
    // The readable name is for display and filtering. The path, and so the id, is built from the
    // raw bytes, so two names that look alike after conversion stay distinct and can still be
    // opened.
    const std::string name = utf8::lossy(raw);
    if (name_left_out(name, options.include_hidden)) return skip();
    const std::string rel = join(parent_rel, raw);
    if (inside_private(root, join(root.path, rel))) return skip();
    struct stat st {};
    // A link is examined as itself and not as its target, so it falls to the plain-file test below
    // and is skipped.
    if (::fstatat(dir, std::string(raw).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return skip();
    const FileId fid = file_id(st);
    // An entry on another device is a mount point and is not entered. The excluded ids catch
    // private folders that the path test above did not recognise.
    if (fid.device != root.id.device || contains(root.excluded, fid)) return skip();
    const bool directory = S_ISDIR(st.st_mode);
    if (!directory && !S_ISREG(st.st_mode)) return skip();
    ShareFd child;
    if (directory) {
      child = ShareFd(::openat(dir, std::string(raw).c_str(), kDirFlags | O_NOFOLLOW));
      struct stat opened {};
      // The name could have been replaced between the fstatat and the open, so the folder opened
      // must be the one examined.
      if (!child.valid() || ::fstat(child.get(), &opened) != 0 || !(file_id(opened) == fid)) return skip();
    }
    // Only kept entries count towards the limit: skipped ones cost nothing to serve.
    if (catalog.entries.size() >= options.entry_max)
      return share_message("This folder exceeds the 100,000-entry sharing limit. Choose a smaller folder.");
    Entry e;
    e.id = entry_id(root.share_id, rel);
    e.parent = parent_id;
    e.name = name;
    e.directory = directory;
    e.size = directory ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.modified = modified_of(st);
    e.version = shared_entry_version(st);
    // Each entry goes into both the index and the list; resolve finds just what the index holds.
    catalog.index.emplace(e.id, rel);
    catalog.entries.push_back(e);
    if (!directory) return ok_status();
    Status inner = folder(std::move(child), depth + 1, rel, e.id);
    // A subfolder that cannot be read counts as one skipped, and what was listed from it stays.
    // Withdrawn access or too many entries still ends the scan, as does an I/O error on the root
    // itself.
    if (!inner.ok() && share_error_is(inner.error(), ShareErrorKind::kIo)) return skip();
    return inner;
  }

  Status skip() {
    ++catalog.skipped;
    return ok_status();
  }
};

}  // namespace

bool path_within(std::string_view path, std::string_view base) {
  while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
  if (!path.starts_with(base)) return false;
  // A shared prefix is not enough: "/home/ab" starts with "/home/a", but the next character is
  // "b", not a slash, so it is outside. The base "/" needs its own case because its slash is
  // already part of the prefix. The test is on text alone, so both paths should be in canonical
  // form.
  return path.size() == base.size() || base == "/" || path[base.size()] == '/';
}

Result<SharedRoot> shared_root_choose(const std::string& path, const std::vector<std::string>& private_paths) {
  KST_TRY(std::string canon, canonical(path));
  KST_TRY(auto opened, open_dir(canon));
  // Each choice draws a new share id, even for the same folder, so its entry ids differ from those
  // of an earlier choice.
  KST_TRY(const crypto::Uuid uuid, crypto::uuid_v4());
  return guard(std::move(canon), crypto::uuid_hex(uuid), opened.second, std::move(opened.first), private_paths);
}

Result<SharedRoot> shared_root_open(const RootLocation& stored, const std::vector<std::string>& private_paths) {
  KST_TRY(auto opened, open_dir(stored.path));
  // The stored path must still lead to the folder first chosen; another one under the same name is
  // refused. The private paths are then checked again, as they may differ from those given at that
  // time.
  if (!(opened.second == FileId{stored.device, stored.inode})) return share_root_replaced();
  return guard(stored.path, stored.share_id, opened.second, std::move(opened.first), private_paths);
}

Status shared_root_verify(const SharedRoot& root) {
  // Opens the path afresh, since root.dir stays with the original folder even after the path leads
  // elsewhere. Any failure to open counts as replaced.
  const ShareFd fd(::open(root.path.c_str(), kDirFlags));
  if (!fd.valid()) return share_root_replaced();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return share_io(errno, root.path);
  if (!(file_id(st) == root.id)) return share_root_replaced();
  return ok_status();
}

// Compared for equality only. Device 66, inode 1200, 5 bytes and a time of 1000.25 s give
// "66:1200:5:1000:250000000"; a time before 1970 gives "0:0" at the end.
std::string shared_entry_version(const struct stat& st) {
  const bool has_time = st.st_mtim.tv_sec >= 0;
  const auto seconds = has_time ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  const auto nanos = has_time ? static_cast<std::uint64_t>(st.st_mtim.tv_nsec) : 0;
  return std::to_string(static_cast<std::uint64_t>(st.st_dev)) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(static_cast<std::uint64_t>(st.st_size)) + ":" + std::to_string(seconds) + ":" +
         std::to_string(nanos);
}

Result<SharedCatalog> shared_catalog_build(const SharedRoot& root, const CatalogOptions& options,
                                           const KeepGoing& keep_going, const Clock& clock) {
  KST_TRY_STATUS(shared_root_verify(root));
  KST_TRY(const crypto::Uuid revision, crypto::uuid_v4());
  SharedCatalog catalog;
  catalog.share_id = root.share_id;
  catalog.revision = crypto::uuid_text(revision);
  catalog.scanned_at = static_cast<std::uint64_t>(clock.wall_ms() / 1000);
  // The scan closes the descriptor it is given, so it gets a duplicate and root.dir stays open for
  // later calls.
  ShareFd top(::fcntl(root.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!top.valid()) return share_io(errno, root.path);
  // Reading a duplicated descriptor shares the original's position: start from the top.
  ::lseek(top.get(), 0, SEEK_SET);
  Scan scan{root, options, keep_going, catalog};
  KST_TRY_STATUS(scan.folder(std::move(top), 0, "", ""));
  // The walk follows descriptors and would not notice the path being replaced midway, so the
  // finished list is dropped if the root no longer matches.
  KST_TRY_STATUS(shared_root_verify(root));
  return catalog;
}

Result<CatalogPage> shared_catalog_page(const SharedCatalog& catalog, const std::optional<std::string>& revision,
                                        std::uint64_t cursor) {
  if (revision && *revision != catalog.revision) return share_catalog_changed();
  const std::uint64_t total = catalog.entries.size();
  // Without a revision only cursor 0 is valid. With one, a cursor equal to the total is accepted
  // and gives an empty page with no next.
  if ((revision && cursor > total) || (!revision && cursor != 0)) return share_message("Invalid catalog cursor.");
  CatalogPage page;
  page.share_id = catalog.share_id;
  page.revision = catalog.revision;
  page.total = total;
  page.skipped = catalog.skipped;
  page.scanned_at = catalog.scanned_at;
  std::size_t budget = kPageBytesAllowance;
  std::uint64_t i = cursor;
  for (; i < total && page.entries.size() < kPageEntryMax; ++i) {
    // Counts the entry's encoded size plus one byte for the separator, on top of an allowance that
    // the budget starts with.
    const std::size_t next = budget + json::record_encode(catalog.entries[i]).size() + 1;
    if (next > kPageBytesMax) break;
    budget = next;
    page.entries.push_back(catalog.entries[i]);
  }
  // An entry too large for a page of its own is an error; an empty page would point next at the
  // same cursor and the reader would never get on.
  if (page.entries.empty() && cursor < total) return share_message("A catalog entry exceeds the metadata limit.");
  if (i < total) page.next = i;
  return page;
}

Result<ShareFd> shared_entry_resolve(const SharedRoot& root, const SharedCatalog& catalog, std::string_view id,
                                     std::string_view version) {
  KST_TRY_STATUS(shared_root_verify(root));
  // The id is only a lookup key; the path opened comes from this device's own index.
  const auto found = catalog.index.find(std::string(id));
  if (found == catalog.index.end()) return share_message("The file is no longer listed.");
  const std::string& rel = found->second;
  if (inside_private(root, join(root.path, rel))) return share_message(kPrivateStorageText);
  if (rel.empty()) return share_message(kFolderNotFileText);
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const auto slash = rel.find('/', start);
    names.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& n : names)
    if (n.empty() || n == "." || n == "..") return share_message("Invalid file path.");
  // The walk replaces dir at each step and closes the one before, so it starts from a duplicate
  // and leaves the root's descriptor open.
  ShareFd dir(::fcntl(root.dir.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir.valid()) return share_io(errno, root.path);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    // Goes one name at a time because O_NOFOLLOW guards only the last part of a path. For
    // "a/b/c.txt" the loop opens "a", then "b" inside it, and the file is opened after the loop.
    ShareFd next(::openat(dir.get(), names[i].c_str(), kDirFlags | O_NOFOLLOW));
    struct stat st {};
    if (!next.valid() || ::fstat(next.get(), &st) != 0) {
      const int err = errno;
      // A link where a folder was listed is a replaced folder, not an I/O failure.
      if (err == ELOOP || err == ENOTDIR) return share_root_replaced();
      return share_io(err, rel);
    }
    if (file_id(st).device != root.id.device || contains(root.excluded, file_id(st))) return share_root_replaced();
    dir = std::move(next);
  }
  // Without O_NONBLOCK, a named pipe put in the file's place would hold this open until a writer
  // came. With it the open returns and the plain-file test refuses the pipe.
  ShareFd file(::openat(dir.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) {
    const int err = errno;
    if (err == ELOOP) return share_file_changed();
    return share_io(err, rel);
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return share_io(errno, rel);
  // Tests the opened descriptor, so the file checked is the one returned. A different inode, size
  // or modification time changes the version and is reported as a changed file.
  if (!S_ISREG(st.st_mode) || file_id(st).device != root.id.device || contains(root.excluded, file_id(st)) ||
      shared_entry_version(st) != version)
    return share_file_changed();
  // Reading a regular file never blocks; clear the flag so later reads behave as plain ones.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

}  // namespace kst::shared_files
