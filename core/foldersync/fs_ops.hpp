#pragma once
// The small POSIX layer the folder-sync engine works through: checked closes, metadata read
// without following links, and failures as the engine's core errors.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/result.hpp"
#include "core/base/unique_fd.hpp"
#include "core/error/core_error.hpp"

namespace kst::foldersync {

// Closes `fd` now and reports a failed close (which can carry a delayed write error).
Status fs_close_checked(UniqueFd& fd);

// The operating system's failure `err` as the core error Io.
Error fs_errno_error(int err);
// The failure of a std::filesystem call.
Error fs_code_error(const std::error_code& ec);
// The core error LanProtocol with the engine's refusal text.
Error fs_refusal(std::string text);
// MalformedClip "bad file name": a path without a file name where one is needed.
Error fs_bad_file_name();

// lstat: the entry itself, never what a link points at.
Result<struct stat> fs_lstat(const std::filesystem::path& path);
// Whether something (a file, folder or link) is at `path`.
bool fs_exists_nofollow(const std::filesystem::path& path);

// Nanoseconds since the Unix epoch of a stat's modification time.
std::int64_t fs_mtime_ns(const struct stat& st);
// The stored form: whole milliseconds since the epoch, 0 before it.
std::uint64_t fs_ns_to_ms(std::int64_t ns);

// Opens a regular file for reading without following a link in its last component and without
// blocking on a FIFO; anything but a regular file is refused as "not a regular file".
Result<UniqueFd> fs_open_regular_read(const std::filesystem::path& path);
// Creates a new file for writing (0666 less the umask); fails when the name exists.
Result<UniqueFd> fs_create_new(const std::filesystem::path& path);

// Copies every byte from one descriptor to another from their current offsets; answers the count.
Result<std::uint64_t> fs_copy_fd(int from, int to);
// Sets an open file's modification time (the access time is set alike).
Status fs_set_mtime(int fd, std::int64_t mtime_ns);
// Whether `inner` equals `outer` or lies below it, comparing whole components.
bool fs_path_within(const std::filesystem::path& outer, const std::filesystem::path& inner);
// The file name of `path` as text (bytes that are not UTF-8 become U+FFFD).
std::string fs_name_text(const std::filesystem::path& path);

}  // namespace kst::foldersync
