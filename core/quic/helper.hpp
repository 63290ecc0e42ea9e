#pragma once
// The helper rung: the server hands both devices a ticket for a helper host and a role; each
// registers from a fresh UDP socket, the helper answers each with the address it saw the other's
// registration come from, both probe that address and run QUIC over the same socket — the
// initiator as client, the responder as server. Tried when punching with published candidates
// failed (a NAT that changes the port per destination).

#include <chrono>
#include <optional>
#include <string>

#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/quic/chunk_transport.hpp"
#include "core/quic/helper_datagram.hpp"
#include "core/quic/quic_settings.hpp"
#include "core/quic/route_network.hpp"

namespace kst::quic {

struct HelperTicket {
  std::string host;
  std::uint16_t port = 0;
  HelperRole role = HelperRole::kInitiator;
  std::string ticket;  // canonical base64 of 40 bytes
};

class HelperSignals {
 public:
  virtual ~HelperSignals() = default;
  // nullopt when the server has no helper for this transfer.
  virtual Result<std::optional<HelperTicket>> helper_ticket(const std::string& transfer_id) = 0;
};

struct HelperConnector {
  std::string transfer_id;  // 32 bytes: it travels raw in the registration
  std::chrono::milliseconds reflection_wait{8000};
  std::chrono::milliseconds registration_interval{500};
  std::uint32_t registration_sends = 8;
  crypto::Key32 own_secret;
  crypto::Bytes32 peer_public{};
  QuicSettings quic;
  const StopToken* stop = nullptr;  // the transfer's: ends the wait for the reflection and the probes as Cancelled
};

// Registers and waits for the reflection; datagrams from anywhere but the helper are ignored.
// Transport "helper: no peer reflection before timeout"; Cancelled when the stop came first.
Result<UdpAddress> helper_await_reflection(const HelperConnector& c, DatagramSocket& socket, const UdpAddress& helper,
                                           ByteView registration);
// Transport "helper: not available" when the server has no helper, "helper: host did not resolve".
Result<std::unique_ptr<ChunkTransport>> filesend_helper(const HelperConnector& c, HelperSignals& signals,
                                                        RouteNetwork& net);

// The helper rung as the send ladder's connector; `signals` and `net` outlive it.
std::unique_ptr<RungConnector> helper_rung_connector(HelperConnector c, HelperSignals& signals, RouteNetwork& net);

}  // namespace kst::quic
