/*
 * Gathers what the rungs need into one InternetRoutes value and hands it to the quic ladder
 * builders, which give a sender its list of rungs and a receiver the route that connected. The
 * peer's key is the switch for the direct routes: without it no network, signals or LAN rung is
 * set, and only the relay's client and token serve.
 */
#include "desktop/filesend/internet_ladders.hpp"

#include "core/filesend/identity.hpp"
#include "core/quic/internet_routes.hpp"
#include "desktop/filesend/internet_lan_rung.hpp"

namespace kst::desktop::filesend {

namespace kq = ::kst::quic;

InternetRouteKit::InternetRouteKit(const InternetHost& host, const InternetLink& link, std::string transfer_id,
                                   const crypto::Key32& own_secret, const StopToken& stop)
    : host_(host), link_(link), transfer_id_(std::move(transfer_id)), own_secret_(own_secret), stop_(stop) {}

kq::InternetRoutes InternetRouteKit::routes(const std::optional<crypto::Bytes32>& peer) {
  kq::InternetRoutes r;
  r.transfer_id = transfer_id_;
  r.own_secret = own_secret_;
  r.direct_peer = peer;
  r.stop = &stop_;
  if (peer) {
    // Made at first need and kept by the kit, because the routes carry bare pointers to both; a
    // second ladder from the same kit uses the same objects.
    if (!net_ && host_.route_network) net_ = host_.route_network();
    if (!signals_ && link_.server) signals_ = std::make_unique<kq::ServerRouteSignals>(*link_.server);
    r.net = net_.get();
    r.signals = signals_.get();
  }
  r.relay_api = host_.client(link_.api_base);
  r.device_token = link_.token;
  return r;
}

std::vector<std::unique_ptr<kq::RungConnector>> InternetRouteKit::send_rungs(const std::vector<DirectPeer>& peers) {
  kq::InternetRoutes r = routes(peers.empty() ? std::nullopt : std::optional<crypto::Bytes32>(peers.front().key));
  if (!peers.empty() && host_.tcp && host_.mdns) {
    if (!mdns_) mdns_ = host_.mdns();
    if (mdns_) {
      std::vector<LanRungCandidate> candidates;
      // Every peer is a candidate on the LAN, while direct_peer above holds the first alone: with
      // peers A and B the LAN rung may reach either.
      for (const auto& p : peers) candidates.push_back({p.fingerprint, p.key});
      r.lan = lan_send_rung_connector(*host_.tcp, *mdns_, std::move(candidates), own_secret_);
    }
  }
  return kq::send_rungs_build(std::move(r));
}

Result<kq::ReceivedRoute> InternetRouteKit::receive_route(const std::optional<crypto::Bytes32>& sender) {
  kq::InternetRoutes r = routes(sender);
  if (sender && host_.tcp && host_.mdns) {
    if (!mdns_) mdns_ = host_.mdns();
    // Without an announcer r.lan stays unset and the ladder is built from the other rungs.
    if (mdns_)
      r.lan = lan_receive_rung_connector(*host_.tcp, *mdns_,
                                         ::kst::filesend::device_fingerprint_from_secret(crypto::key_view(own_secret_)),
                                         own_secret_, {*sender});
  }
  return kq::connect_receive_rungs(kq::receive_rungs_build(std::move(r)));
}

}  // namespace kst::desktop::filesend
