#include "core/quic/internet_routes.hpp"

#include "core/quic/relay_connector.hpp"

namespace kst::quic {
namespace {

PunchConnector punch_of(const InternetRoutes& r, QuicRole role) {
  PunchConnector c;
  c.transfer_id = r.transfer_id;
  c.candidate_wait = r.candidate_wait;
  c.own_secret = r.own_secret;
  c.peer_public = *r.direct_peer;
  c.role = role;
  c.quic = r.quic;
  c.stop = r.stop;
  return c;
}

HelperConnector helper_of(const InternetRoutes& r) {
  HelperConnector c;
  c.transfer_id = r.transfer_id;
  c.reflection_wait = r.reflection_wait;
  c.own_secret = r.own_secret;
  c.peer_public = *r.direct_peer;
  c.quic = r.quic;
  c.stop = r.stop;
  return c;
}

bool direct(const InternetRoutes& r) { return r.direct_peer && r.signals && r.net; }

}  // namespace

std::vector<std::unique_ptr<RungConnector>> send_rungs_build(InternetRoutes r) {
  std::vector<std::unique_ptr<RungConnector>> out;
  if (direct(r)) {
    if (r.lan) out.push_back(std::move(r.lan));
    out.push_back(punch_rung_connector(punch_of(r, QuicRole::kConnect), *r.signals, *r.net));
    out.push_back(helper_rung_connector(helper_of(r), *r.signals, *r.net));
  }
  out.push_back(relay_rung_connector(std::move(r.relay_api), std::move(r.device_token), std::move(r.transfer_id)));
  return out;
}

ReceiveRungs receive_rungs_build(InternetRoutes r) {
  ReceiveRungs out;
  out.allow_direct = direct(r);
  if (out.allow_direct) {
    out.lan = std::move(r.lan);
    out.punch = punch_of(r, QuicRole::kAccept);
    out.punch_signals = r.signals;
    out.helper = helper_of(r);
    out.helper_signals = r.signals;
    out.net = r.net;
  }
  out.relay = relay_rung_connector(std::move(r.relay_api), std::move(r.device_token), std::move(r.transfer_id));
  return out;
}

}  // namespace kst::quic
