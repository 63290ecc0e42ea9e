/*
 * Fills buffers from getrandom(2), with the replaceable os_random sitting between the byte-vector
 * helper and the kernel loop.
 */
#include "core/base/os_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kst {

Status os_random_kernel(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The call may return fewer bytes than asked, or a signal may interrupt it, so each round
    // resumes at `done`.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(std::string("random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

[[gnu::weak]] Status os_random(std::span<std::uint8_t> out) { return os_random_kernel(out); }

Result<Bytes> os_random_bytes(std::size_t n) {
  Bytes b(n);
  KST_TRY_STATUS(os_random(b));
  return b;
}

}  // namespace kst
