#pragma once
// The program's own folders (config, data and state) hold the account e-mail, WebDAV user and
// server, device names and key material: only the user may enter them. Files written there go
// through the atomic writes with NewFileAccess::kPrivate (0600).
//
// A writer killed between creating its temporary and publishing it leaves ".<name>.<uuid>.tmp"
// behind; at start-up the program removes such leftovers from these folders. Never from a sync
// folder: there another device's writer may be at work on its own temporary.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::format {

inline constexpr unsigned kPrivateFolderMode = 0700;
// A temporary older than this belongs to a writer that is gone.
inline constexpr std::int64_t kStaleTemporaryMs = 3'600'000;

// Creates `dir` and its missing parents with mode 0700 (less the umask), and narrows `dir` itself
// to 0700 when it exists with access for others. Fails with an Io error.
Status private_folder_create(const std::filesystem::path& dir);

// Removes, in `dir` itself (not below it), each regular file whose name is exactly an atomic
// write's temporary (atomic_write_is_temporary_name) and whose last change is more than
// kStaleTemporaryMs before `now_ms`: a write in flight changes its temporary with every block it
// writes and renames it seconds later. With `of_file`, only the temporaries of writes to that file
// name go (for a folder the program shares with others). Answers how many were removed; a folder
// that cannot be read removes nothing.
std::size_t private_folder_sweep_temporaries(const std::filesystem::path& dir, std::int64_t now_ms,
                                             std::string_view of_file = {});

// The same, whatever their age, for the temporaries whose writer is gone: each has bytes and no
// lock on it (every write holds one from before its first byte until it publishes, see
// atomic_write.hpp), so a write in flight in any process is never taken. For a folder whose own
// owner knows no write of an older build can be at work in it (the clip store, under its lock).
std::size_t private_folder_sweep_abandoned_temporaries(const std::filesystem::path& dir, std::string_view of_file = {});

// Start-up work on the program's private folders: each is created or narrowed to 0700, then
// swept of stale temporaries. Folders that cannot be prepared are logged and skipped.
void private_folders_prepare(std::span<const std::filesystem::path> dirs, std::int64_t now_ms);

}  // namespace kst::format
