#pragma once
// The shared folder as other devices see it: the chosen root, reopened and re-checked by its
// volume and file index; the catalog a scan builds of everything below it that may be offered; the
// pages it is handed out in; and the resolution of a listed file to an open handle for a download.
//
// Nothing here follows a link: every folder is opened relative to its parent with O_NOFOLLOW and
// checked against what the scan saw, so a link planted inside the shared folder (or a folder
// swapped for one between two steps) never leads out of it. Relative paths are joined with "/".

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/shared_files/catalog_records.hpp"
#include "core/shared_files/shared_files_settings.hpp"

namespace kst::shared_files {

inline constexpr std::size_t kCatalogEntryMax = 100'000;
inline constexpr std::size_t kCatalogDepthMax = 65;
inline constexpr std::size_t kPageEntryMax = 64;
inline constexpr std::size_t kPageBytesMax = 49'152;
inline constexpr std::size_t kPageBytesAllowance = 1'024;  // the page's other fields

// A descriptor that closes itself.
class ShareFd {
 public:
  ShareFd() = default;
  explicit ShareFd(int fd) : fd_(fd) {}
  ShareFd(ShareFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ShareFd& operator=(ShareFd&& o) noexcept;
  ShareFd(const ShareFd&) = delete;
  ShareFd& operator=(const ShareFd&) = delete;
  ~ShareFd();
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to a new owner (a directory stream).
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct SharedRoot {
  std::string path;  // canonical when chosen
  std::string share_id;
  FileId id;
  std::vector<FileId> excluded;            // the program's private folders that exist
  std::vector<std::string> private_paths;  // normalised
  ShareFd dir;

  RootLocation location() const { return {path, id.device, id.inode, share_id}; }
};

struct SharedCatalog {
  std::string share_id;
  std::string revision;
  std::vector<Entry> entries;                          // a folder before its contents, depth first
  std::unordered_map<std::string, std::string> index;  // entry id -> relative path
  std::uint64_t skipped = 0;
  std::uint64_t scanned_at = 0;
};

using KeepGoing = std::function<bool()>;

// A folder the user chose (a link to a folder is followed here, once): a new share id.
Result<SharedRoot> shared_root_choose(const std::string& path, const std::vector<std::string>& private_paths);
// The stored root, which must still be the same folder (else root replaced).
Result<SharedRoot> shared_root_open(const RootLocation& stored, const std::vector<std::string>& private_paths);
Status shared_root_verify(const SharedRoot& root);

// Whether `path` is `base` or lies below it, name by name.
bool path_within(std::string_view path, std::string_view base);

struct CatalogOptions {
  bool include_hidden = false;  // names beginning with "." are listed
  std::size_t entry_max = kCatalogEntryMax;
};

// `keep_going` is asked before every directory entry, so turning sharing off stops a long scan.
Result<SharedCatalog> shared_catalog_build(const SharedRoot& root, const CatalogOptions& options,
                                           const KeepGoing& keep_going, const Clock& clock);

Result<CatalogPage> shared_catalog_page(const SharedCatalog& catalog, const std::optional<std::string>& revision,
                                        std::uint64_t cursor);

// "device:inode:size:seconds:nanoseconds" of the last write (both 0 before 1970).
std::string shared_entry_version(const struct stat& st);

// The listed file `id`, opened for reading when it is still the `version` the requester saw.
Result<ShareFd> shared_entry_resolve(const SharedRoot& root, const SharedCatalog& catalog, std::string_view id,
                                     std::string_view version);

}  // namespace kst::shared_files
