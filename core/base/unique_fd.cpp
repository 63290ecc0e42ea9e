/*
 * Closes owned descriptors through release(), so the member is already -1 when ::close runs and a
 * repeated call does nothing.
 */
#include "core/base/unique_fd.hpp"

#include <unistd.h>

#include <cerrno>

namespace kst {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without this test a self-move would close the descriptor being kept.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (const int fd = release(); fd >= 0) ::close(fd);
}

int UniqueFd::close() {
  const int fd = release();
  return fd >= 0 && ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

}  // namespace kst
