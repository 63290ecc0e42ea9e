#pragma once
// Whole-file writes that no reader (another device, a cloud-storage client uploading the sync folder,
// a later run) ever sees half-done. Both go through a temporary "." + name + "." + UUID + ".tmp" in
// the destination's folder (same volume; folder scanners skip dot-files), created exclusively,
// written whole and flushed to disk before it is published:
//
//   atomic_write_replace     renames the temporary over the destination;
//   atomic_write_create_new  links it to the destination name, which fails if that name exists, so
//                            of two racing writers exactly one wins and the other gets AlreadyExists.
//
// After publishing, the folder itself is flushed so the new name survives a power cut. On file
// systems without hard links (FAT, exFAT, many network mounts) the create-only write falls back to
// an exclusive rename; where neither exists it fails with an Io failure of kind Unsupported.
// Failures are `CoreError`s (see core_error.hpp); nothing is retried here.
//
// The writer holds an exclusive flock on its temporary from before the first byte until it is
// published, so a temporary with bytes that a sweep can lock belongs to a writer that is gone
// (private_folder_sweep_abandoned_temporaries).
//
// A replaced file keeps its permission bits (a config.json the user made 0600 stays 0600). A file
// the write creates gets the mode its NewFileAccess says.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/base/unique_fd.hpp"

namespace kst::format {

// Who may read a file that a write creates.
enum class NewFileAccess : std::uint8_t {
  kShared,   // 0666 minus the umask: the sync folder's files, which sync clients and peers read
  kPrivate,  // 0600: files in the program's own config, data and state folders
};

// Whether `name` is a temporary these writes make: "." + a non-empty name + "." + a lower-case
// hyphenated UUID + ".tmp", exactly.
bool atomic_write_is_temporary_name(std::string_view name);

// The file-system calls the writes make, one virtual each so a test can make any of them fail.
// Each returns 0 or an errno value. The defaults are the POSIX calls.
class AtomicWriteOps {
 public:
  virtual ~AtomicWriteOps() = default;
  // Creates `path` for writing with `mode` (less the umask), locked (flock) for as long as it is
  // open; fails with EEXIST when the name exists.
  virtual int create_new(const std::filesystem::path& path, unsigned mode, int& fd);
  // The permission bits of the file at `path` (following links); ENOENT when there is none.
  virtual int mode_of(const std::filesystem::path& path, unsigned& mode);
  // Sets the permission bits of an open file exactly (the umask does not apply).
  virtual int set_mode(int fd, unsigned mode);
  // One write(2): sets `written` (0 is allowed and means no progress).
  virtual int write(int fd, ByteView data, std::size_t& written);
  virtual int sync(int fd);
  virtual int close(int fd);
  virtual int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
  // Renames only if `to` does not exist (EEXIST otherwise).
  virtual int rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual int link(const std::filesystem::path& existing, const std::filesystem::path& new_name);
  virtual int remove(const std::filesystem::path& path);
  virtual int sync_dir(const std::filesystem::path& dir);
};

// The process-wide POSIX implementation.
AtomicWriteOps& posix_atomic_write_ops();

// Without a NewFileAccess a created file is kShared.
Status atomic_write_replace(const std::filesystem::path& dest, ByteView data);
Status atomic_write_replace(const std::filesystem::path& dest, ByteView data, AtomicWriteOps& ops);
Status atomic_write_replace(const std::filesystem::path& dest, ByteView data, NewFileAccess access);
Status atomic_write_replace(const std::filesystem::path& dest, ByteView data, NewFileAccess access,
                            AtomicWriteOps& ops);

// The replace of a file too large to assemble in memory: `fill` writes it piece by piece through
// the put it is given. The published file comes back open for reading, so that what was written
// stays readable through it even once another write has replaced the name.
using AtomicWritePut = std::function<Status(ByteView)>;
using AtomicWriteFill = std::function<Status(const AtomicWritePut&)>;
Result<UniqueFd> atomic_write_replace_kept(const std::filesystem::path& dest, const AtomicWriteFill& fill,
                                           NewFileAccess access);

Status atomic_write_create_new(const std::filesystem::path& dest, ByteView data);
Status atomic_write_create_new(const std::filesystem::path& dest, ByteView data, AtomicWriteOps& ops);
Status atomic_write_create_new(const std::filesystem::path& dest, ByteView data, NewFileAccess access);
Status atomic_write_create_new(const std::filesystem::path& dest, ByteView data, NewFileAccess access,
                               AtomicWriteOps& ops);

}  // namespace kst::format
