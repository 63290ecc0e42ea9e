#pragma once
// Opening an authenticated session to a peer: connect (1.5 s), time-outs of 30 s, the hello with
// the device that was dialled. The first of the peer's addresses (up to 4) that completes the hello wins.

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/base/result.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/session.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::lan {

inline constexpr auto kDialConnectTimeout = std::chrono::milliseconds(1500);
inline constexpr std::size_t kDialAddressesMax = 4;

// The connection and the session on it; the session reads and writes through `stream`.
struct DialedSession {
  std::unique_ptr<platform::TcpStream> stream;
  kst::lan::Session session;
  platform::TcpAddress address;
};

// PeerNotAvailable without an address; otherwise the last failure when no address completed.
Result<std::unique_ptr<DialedSession>> lan_dial_session(platform::TcpNetwork& network,
                                                        std::span<const platform::TcpAddress> addresses,
                                                        const kst::lan::HandshakeContext& ctx,
                                                        std::optional<std::string_view> expected);

}  // namespace kst::desktop::lan
