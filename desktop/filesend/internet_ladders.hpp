#pragma once
// The route ladders of one internet transfer as the program builds them: the LAN rung when this
// computer can announce and browse, punching and the helper when the privacy settings let the
// peer see this device's address and its key is known, and always the relay. The kit holds what
// the rungs borrow (the route network, the server's signals, the announcer) for the transfer's
// whole life.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/quic/chunk_transport.hpp"
#include "core/quic/internet_routes.hpp"
#include "core/quic/receive_rungs.hpp"
#include "core/quic/server_route_signals.hpp"
#include "desktop/filesend/internet_host.hpp"

namespace kst::desktop::filesend {

// A device the direct rungs may reach: its fingerprint and file-send key.
struct DirectPeer {
  std::string fingerprint;
  crypto::Bytes32 key{};
};

class InternetRouteKit {
 public:
  // `stop` is the transfer's (it outlives the kit): the punch rung's waits end with it.
  InternetRouteKit(const InternetHost& host, const InternetLink& link, std::string transfer_id,
                   const crypto::Key32& own_secret, const StopToken& stop);
  // The send ladder towards `peers` (the first is the one punching and the helper prove).
  std::vector<std::unique_ptr<::kst::quic::RungConnector>> send_rungs(const std::vector<DirectPeer>& peers);
  // The receive ladder accepting only `sender` on the direct rungs; none: the relay alone.
  Result<::kst::quic::ReceivedRoute> receive_route(const std::optional<crypto::Bytes32>& sender);

 private:
  ::kst::quic::InternetRoutes routes(const std::optional<crypto::Bytes32>& peer);

  const InternetHost& host_;
  const InternetLink& link_;
  std::string transfer_id_;
  crypto::Key32 own_secret_;
  const StopToken& stop_;
  std::unique_ptr<::kst::quic::RouteNetwork> net_;
  std::unique_ptr<::kst::quic::ServerRouteSignals> signals_;
  std::shared_ptr<platform::MdnsResponder> mdns_;
};

}  // namespace kst::desktop::filesend
