/*
 * Walks a ladder of route connectors in order until one opens a transport, counting wins and
 * fallbacks on the way. The send variant wraps that walk: it logs the winner, stores its number
 * for the caller and gives the transport the counters before handing it out.
 */
#include "core/quic/chunk_transport.hpp"

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"

namespace kst::quic {

std::string_view transport_rung_name(TransportRung r) {
  switch (r) {
    case TransportRung::kLan:
      return "Lan";
    case TransportRung::kPunch:
      return "Punch";
    case TransportRung::kHelper:
      return "Helper";
    case TransportRung::kRelay:
      return "Relay";
  }
  return "Relay";
}

Result<ConnectedRung> rung_connectors_try(std::vector<std::unique_ptr<RungConnector>> connectors,
                                          ReliabilityCounters* reliability) {
  Error last = core_error(CoreError::transport("no connectors"));
  for (auto& c : connectors) {
    const TransportRung rung = c->rung();
    auto t = c->connect();
    if (t.ok()) {
      if (rung == TransportRung::kLan) reliability_add(reliability, Reliability::kXferRungLan);
      if (rung == TransportRung::kPunch) reliability_add(reliability, Reliability::kXferRungPunch);
      if (rung == TransportRung::kRelay) reliability_add(reliability, Reliability::kXferRungRelay);
      // The connectors go away with this call, so a transport must not depend on the connector
      // that made it.
      return ConnectedRung{std::move(*t), rung};
    }
    // A cancel is not a broken route, so it returns before the fallback is counted.
    if (const CoreError* c = as_core_error(t.error()); c && c->code == CoreErrorCode::kCancelled) return t.error();
    reliability_add(reliability, Reliability::kXferRungFallbacks);
    last = std::move(t.error());
  }
  return last;
}

Result<std::unique_ptr<ChunkTransport>> try_send_rungs(std::vector<std::unique_ptr<RungConnector>> connectors,
                                                       std::atomic<std::uint8_t>& rung_used,
                                                       ReliabilityCounters* reliability) {
  // A failed ladder returns here, so `rung_used` keeps whatever value the caller put in it.
  KST_TRY(ConnectedRung won, rung_connectors_try(std::move(connectors), reliability));
  log_fmt("filesend send rung: {}", transport_rung_name(won.rung));
  rung_used.store(static_cast<std::uint8_t>(won.rung));
  won.transport->count_into(reliability);
  return std::move(won.transport);
}

}  // namespace kst::quic
