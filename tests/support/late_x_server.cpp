/*
 * Listens on an abstract X socket and either holds each accepted connection in silence or relays
 * it to the real display. One thread accepts and starts a pump thread for each relayed connection,
 * while atomic flags set by the test switch the behaviour. The loops poll for at most 50 ms at a
 * time, so they notice those flags and the stop request even when idle.
 */
#include "tests/support/late_x_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace kst::test {
namespace {

// The leading zero byte puts the name in Linux's abstract namespace, so no file is created.
std::string abstract_path(int n) { return std::string(1, '\0') + "/tmp/.X11-unix/X" + std::to_string(n); }

sockaddr_un abstract_address(int n) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = abstract_path(n);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

socklen_t address_length(int n) {
  // Every byte within the length counts in an abstract name, so the padding after the path must
  // stay out.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract_path(n).size());
}

}  // namespace

LateXServer::LateXServer(std::string real_display) : real_(std::move(real_display)) {
  // Starting at an offset from the pid spreads parallel tests: pid 1234 tries 6234 first, then
  // upwards to 6999.
  for (int n = 6000 + ::getpid() % 1000; n < 7000 && fd_ < 0; ++n) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = abstract_address(n);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), address_length(n)) == 0 && ::listen(fd, 16) == 0) {
      fd_ = fd;
      display_ = ":" + std::to_string(n);
    } else {
      ::close(fd);
    }
  }
  if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
}

LateXServer::~LateXServer() {
  stop_ = true;
  // The accept thread must end first, because it appends to `pumps_` and `held_`.
  if (thread_.joinable()) thread_.join();
  for (auto& t : pumps_) t.join();
  for (int fd : held_) ::close(fd);
  if (fd_ >= 0) ::close(fd_);
}

void LateXServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // While alternating, the count starts at 0, so the first connection is forwarded, the second
    // held, the third forwarded.
    if (!forward_ && (!alternate_ || accepted_++ % 2 == 1)) {
      held_.push_back(c);  // accepted, never answered
      ++held_count_;
      continue;
    }
    const int n = std::stoi(real_.substr(1));
    const int up = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un addr = abstract_address(n);
    if (::connect(up, reinterpret_cast<const sockaddr*>(&addr), address_length(n)) != 0) {
      ::close(up);
      ::close(c);
      continue;
    }
    pumps_.emplace_back([this, c, up] { pump(c, up); });
  }
}

void LateXServer::pump(int a, int b) {
  char buf[65536];
  bool waiting = false;
  ++forwarding_count_;
  while (!stop_) {
    if (hang_up_ && !waiting) {
      waiting = true;
      ++waiting_count_;
    }
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    // Once waiting, only the client's side is polled, so server output can't trigger the hang-up.
    if (::poll(p, waiting ? 1 : 2, 50) <= 0) continue;
    if (waiting) {
      ++hung_up_count_;
      break;
    }
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!p[i].revents) continue;
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      // End of stream, an error or a short send on either side ends both directions.
      done = n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
    }
    if (done) break;
  }
  if (waiting) --waiting_count_;
  --forwarding_count_;
  ::close(a);
  ::close(b);
}

}  // namespace kst::test
