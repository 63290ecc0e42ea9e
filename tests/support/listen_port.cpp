#include "tests/support/listen_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

namespace kst::test {
namespace {

bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

}  // namespace

std::uint16_t unused_listen_port(const std::vector<std::uint16_t>& avoid) {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> range(10000, 32767);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<std::uint16_t>(range(pick));
    if (std::find(avoid.begin(), avoid.end(), port) != avoid.end()) continue;
    if (port_is_free(port)) return port;
  }
  return 0;  // the caller's listener then takes a system-assigned port and says so in its log
}

}  // namespace kst::test
