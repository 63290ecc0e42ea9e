#pragma once
// Reading a whole file that someone else may have put in our way. Files in the sync folder are
// written by other devices and by the storage provider's client, and even the program's own
// folders can hold a link or a FIFO a user made: the reader must never block on a FIFO, follow a
// link into a device that never ends, or load a huge sparse file before finding it unreadable.
//
// `file_read_bounded` opens without blocking, insists on a regular file, refuses one larger than
// the caller's cap before reading and reads at most the cap (a file that grows while it is read
// is refused too). Failures are `CoreError`s of variant Io: the OS error, or kind InvalidInput
// ("… is not a regular file") or FileTooLarge ("… is larger than N bytes").

#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::format {

// The cap for small documents read whole: vault.json, config.json.
inline constexpr std::size_t kSmallDocumentMax = std::size_t{4} << 20;

// The file's bytes, or nullopt when there is no file at `path`.
Result<std::optional<Bytes>> file_read_bounded(const std::filesystem::path& path, std::size_t limit);

}  // namespace kst::format
