/*
 * Opens a blocking TCP connection whose source address the caller chooses, then sends on it or
 * waits for the peer to close it; the object owns the descriptor and closes it when destroyed.
 */
#include "tests/support/sourced_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace kst::test {

std::optional<SourcedConnection> SourcedConnection::open(const std::string& from, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Owns fd from here on, so each failing return below closes it; the successful return moves it
  // out and leaves -1 behind.
  SourcedConnection c(fd);
  // The port stays 0, so the kernel chooses it; the bind must precede connect, which would
  // otherwise pick the source address itself.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1) return std::nullopt;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return std::nullopt;
  return c;
}

SourcedConnection::~SourcedConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool SourcedConnection::send(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool SourcedConnection::closed_within(std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    // A timeout or an interrupted poll goes back to the deadline check, which alone ends the wait
    // with false.
    if (ready <= 0) continue;
    std::array<std::uint8_t, 256> buf{};
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) return true;
  }
}

}  // namespace kst::test
