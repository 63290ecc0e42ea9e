#pragma once
// Writes every byte to an open descriptor, and reads one until a buffer is full, retrying after
// EINTR and short writes or reads.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kst::format {

// False (errno set by write) when the descriptor refuses a write.
bool fd_write_all(int fd, std::string_view bytes);

// Reads until `out` is full or the file ends: how many bytes came (short only at the end), or none
// (errno set by read) when the descriptor refuses a read.
std::optional<std::size_t> fd_read_full(int fd, std::span<std::uint8_t> out);

}  // namespace kst::format
