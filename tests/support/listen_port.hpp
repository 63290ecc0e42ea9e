#pragma once

#include <cstdint>
#include <vector>

namespace kst::test {

// A TCP port nothing listens on now, below the system's ephemeral range (32768 and up) so no outgoing
// connection of a parallel test takes it, and picked at random rather than from the pid: neighbouring
// pids gave neighbouring ports, and two parallel tests met on one. `avoid` keeps a set of picks apart.
std::uint16_t unused_listen_port(const std::vector<std::uint16_t>& avoid = {});

}  // namespace kst::test
