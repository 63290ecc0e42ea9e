#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace kst::test {

// A TCP port nothing listens on now, below the system's ephemeral range (32768 and up) so no outgoing
// connection of a parallel test takes it, and picked at random rather than from the pid: neighbouring
// pids gave neighbouring ports, and two parallel tests met on one. `avoid` keeps a set of picks apart.
// A port another test holds reserved (below) is never picked.
std::uint16_t unused_listen_port(const std::vector<std::uint16_t>& avoid = {});

// A listen port held while this object lives: no pick of these helpers returns it meanwhile, in this
// test process or any other on the machine (an abstract socket named after the port marks it). For a
// port a program binds some time after the pick, where another test's pick of the same port in
// between would send that test's connections to this test's program.
class PortReservation {
 public:
  PortReservation() = default;
  PortReservation(PortReservation&& o) noexcept;
  PortReservation& operator=(PortReservation&& o) noexcept;
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;
  ~PortReservation();

  std::uint16_t port() const { return port_; }  // 0: none could be had

 private:
  friend PortReservation reserve_listen_port(const std::vector<std::uint16_t>& avoid);
  std::uint16_t port_ = 0;
  int mark_ = -1;
};

PortReservation reserve_listen_port(const std::vector<std::uint16_t>& avoid = {});
// Whether some test on the machine holds this port reserved.
bool listen_port_reserved(std::uint16_t port);

// Whether process `pid` itself holds a TCP socket listening on 127.0.0.1:`port`.
bool process_listens_on(pid_t pid, std::uint16_t port);

}  // namespace kst::test
