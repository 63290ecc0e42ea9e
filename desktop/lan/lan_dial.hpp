#pragma once
// Opening an authenticated session to a peer: connect (1.5 s), time-outs of 30 s, the hello with
// the device that was dialled. The first of the peer's addresses (up to 4) that completes the hello wins.

#include <chrono>
#include <functional>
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

// Sees every connection of a dial while it is open, so that a shutdown can wake a thread blocked
// in its hello or its exchange (by shutting the stream down).
class DialWatch {
 public:
  virtual ~DialWatch() = default;
  virtual void opened(platform::TcpStream& stream) = 0;
  virtual void closed(platform::TcpStream& stream) = 0;
};

// The connection and the session on it; the session reads and writes through `stream`.
struct DialedSession {
  std::unique_ptr<platform::TcpStream> stream;
  kst::lan::Session session;
  platform::TcpAddress address;
  DialWatch* watch = nullptr;
  ~DialedSession() {
    if (watch) watch->closed(*stream);
  }
};

// PeerNotAvailable without an address; otherwise the last failure when no address completed.
Result<std::unique_ptr<DialedSession>> lan_dial_session(platform::TcpNetwork& network,
                                                        std::span<const platform::TcpAddress> addresses,
                                                        const kst::lan::HandshakeContext& ctx,
                                                        std::optional<std::string_view> expected,
                                                        DialWatch* watch = nullptr);

}  // namespace kst::desktop::lan

namespace kst::desktop::lan {

// Runs one dial attempt on a thread the caller keeps (and joins when it stops); false when it cannot.
using DialSpawn = std::function<bool(std::function<void()> attempt)>;

// The first 4 addresses tried at once, each on a thread from `spawn`: the first that completes the
// hello wins and is returned at once; the others are shut down (a late success is closed) and end
// on their threads. `network`, `ctx` and `watch` must outlive every attempt (the caller joins the
// spawned threads before letting them go). One address, or no spawner: lan_dial_session.
Result<std::unique_ptr<DialedSession>> lan_dial_first(platform::TcpNetwork& network,
                                                      std::span<const platform::TcpAddress> addresses,
                                                      const kst::lan::HandshakeContext& ctx,
                                                      std::optional<std::string_view> expected, DialWatch* watch,
                                                      const DialSpawn& spawn);

}  // namespace kst::desktop::lan
