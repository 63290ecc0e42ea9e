/*
 * Picks random TCP ports for parallel tests and can keep a pick reserved across processes. A
 * reservation is a bound abstract socket named after the port, and its descriptor lives in the
 * PortReservation. Both pickers share one random search and differ only in the test that accepts a
 * port. A separate check reads /proc to tell whether a given process is the one listening.
 */
#include "tests/support/listen_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace kst::test {
namespace {

// Binds to all interfaces, so a listener on a single address also makes the port count as taken.
// The probe closes at once, so the answer holds only for that moment.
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

// The reservation's mark: an abstract socket, which the kernel frees with its last holder, so a
// test that dies leaves no stale mark behind.
int mark_port(std::uint16_t port) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Byte 0 of the path stays zero, which makes the name abstract. For port 12345 the name has 19
  // characters, so the length covers the family field, the zero byte and those 19, without the
  // terminator.
  const int n = std::snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1, "kst-test-port-%u", unsigned{port});
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// `take` may acquire something for the port it accepts, because that port is returned at once.
// After 1000 draws without success the result is 0.
template <class Take>
std::uint16_t pick_port(const std::vector<std::uint16_t>& avoid, Take take) {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> range(10000, 32767);
  for (int tries = 0; tries < 1000; ++tries) {
    const auto port = static_cast<std::uint16_t>(range(pick));
    if (std::find(avoid.begin(), avoid.end(), port) != avoid.end()) continue;
    if (take(port)) return port;
  }
  return 0;
}

}  // namespace

std::uint16_t unused_listen_port(const std::vector<std::uint16_t>& avoid) {
  // 0: the caller's listener then takes a system-assigned port and says so in its log.
  return pick_port(avoid, [](std::uint16_t port) { return !listen_port_reserved(port) && port_is_free(port); });
}

// The source is left with port 0 and mark -1, so its destructor doesn't release the moved mark.
PortReservation::PortReservation(PortReservation&& o) noexcept
    : port_(std::exchange(o.port_, 0)), mark_(std::exchange(o.mark_, -1)) {}

PortReservation& PortReservation::operator=(PortReservation&& o) noexcept {
  if (this != &o) {
    if (mark_ >= 0) ::close(mark_);
    port_ = std::exchange(o.port_, 0);
    mark_ = std::exchange(o.mark_, -1);
  }
  return *this;
}

PortReservation::~PortReservation() {
  if (mark_ >= 0) ::close(mark_);
}

PortReservation reserve_listen_port(const std::vector<std::uint16_t>& avoid) {
  PortReservation r;
  r.port_ = pick_port(avoid, [&](std::uint16_t port) {
    // Marking before the bind test means no other reservation can claim the port between the two
    // steps.
    const int mark = mark_port(port);
    if (mark < 0) return false;
    if (!port_is_free(port)) {
      ::close(mark);
      return false;
    }
    r.mark_ = mark;
    return true;
  });
  return r;
}

// Tries to take the mark and drops it again, so this process's own reservations count too. A
// failure to create the socket also reads as reserved.
bool listen_port_reserved(std::uint16_t port) {
  const int fd = mark_port(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

bool process_listens_on(pid_t pid, std::uint16_t port) {
  // /proc/net/tcp: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...",
  // each address's bytes in network order read as a host number, in hex; state 0A is LISTEN.
  char local[32];
  // On a little-endian machine port 8080 gives "0100007F:1F90".
  std::snprintf(local, sizeof local, "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)), unsigned{port});
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  std::string inode;
  while (inode.empty() && std::getline(table, line)) {
    std::istringstream fields(line);
    std::string sl, addr, rem, st, queues, timer, retr, uid, timeout, node;
    if (!(fields >> sl >> addr >> rem >> st >> queues >> timer >> retr >> uid >> timeout >> node)) continue;
    if (addr == local && st == "0A") inode = node;
  }
  // The table covers the process's whole network namespace, so a match doesn't yet show that `pid`
  // owns the socket; its descriptors must link to the same inode.
  if (inode.empty()) return false;
  const std::string socket_link = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may close during the walk; the failed read then gives an empty path, which
    // matches nothing.
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec).string() == socket_link) return true;
  }
  return false;
}

}  // namespace kst::test
