#pragma once
// Writes every byte to an open descriptor, retrying after EINTR and short writes.

#include <string_view>

namespace kst::format {

// False (errno set by write) when the descriptor refuses a write.
bool fd_write_all(int fd, std::string_view bytes);

}  // namespace kst::format
