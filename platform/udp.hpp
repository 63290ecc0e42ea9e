#pragma once
// UDP sockets for the internet file routes: one bound socket per attempt, which a QUIC connection
// then owns (core/base/datagram_socket.hpp).

#include <memory>

#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"

namespace kst::platform {

// Binds `local` ("127.0.0.1", "0.0.0.0", "::"; port 0 lets the system choose). The socket is
// non-blocking inside; receive() waits with poll and an eventfd that wake() signals.
Result<std::unique_ptr<DatagramSocket>> linux_udp_bind(const UdpAddress& local);

}  // namespace kst::platform
