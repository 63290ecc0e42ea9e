#pragma once
// The two ladders of one internet transfer as the engine runs them: the local network when the
// caller has a rung for it, punching, the helper, then the server's relay. Without a direct peer
// (the privacy settings allow only the relay, or the peer's key is unknown) only the relay is
// built and, on the receiving side, the direct rungs are not offered.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/quic/chunk_transport.hpp"
#include "core/quic/quic_settings.hpp"
#include "core/quic/receive_rungs.hpp"
#include "core/quic/route_network.hpp"
#include "core/quic/server_route_signals.hpp"

namespace kst::quic {

struct InternetRoutes {
  std::string transfer_id;
  crypto::Key32 own_secret;
  std::optional<crypto::Bytes32> direct_peer;  // the other device's file-send key
  ServerRouteSignals* signals = nullptr;       // outlive the ladder
  RouteNetwork* net = nullptr;
  account::ApiClient relay_api;
  std::string device_token;
  std::unique_ptr<RungConnector> lan;  // none when the local network has no route to offer
  std::chrono::milliseconds candidate_wait{8000};
  std::chrono::milliseconds reflection_wait{8000};
  QuicSettings quic;
  const StopToken* stop = nullptr;  // the transfer's: ends the direct rungs' waits and probes
};

// Local network, punch (this side opens), helper, relay.
std::vector<std::unique_ptr<RungConnector>> send_rungs_build(InternetRoutes r);
// The same rungs on the accepting side, for connect_receive_rungs.
ReceiveRungs receive_rungs_build(InternetRoutes r);

}  // namespace kst::quic
