#pragma once
// The receive side's ladder: the rungs the sender tries, accepted in the same order — the local
// network, punching, the helper — and the relay, which always gives a transport. Failures of the
// direct rungs are logged and end in the next one.

#include <memory>
#include <optional>
#include <string>

#include "core/quic/chunk_transport.hpp"
#include "core/quic/helper.hpp"
#include "core/quic/punch.hpp"

namespace kst::quic {

struct ReceiveRungs {
  bool allow_direct = true;  // false: straight to the relay
  // The local network's listener as a rung; null when there is none. Finding nothing is silent.
  std::unique_ptr<RungConnector> lan;
  // Punching (accepting side) and the helper; each needs its signals and the network.
  std::optional<PunchConnector> punch;
  PunchSignals* punch_signals = nullptr;
  std::optional<HelperConnector> helper;
  HelperSignals* helper_signals = nullptr;
  RouteNetwork* net = nullptr;
  std::unique_ptr<RungConnector> relay;
};

struct ReceivedRoute {
  std::unique_ptr<ChunkTransport> transport;
  std::string label;  // "lan", "direct" or "relay"
};

// Logs "filesend receive rung: lan|punch|helper|relay" for the winner and "filesend receive
// punch failed, falling to relay: <error>" (helper alike) for a direct rung that failed. Only a
// relay that cannot be reached at all fails the ladder, or a direct rung the transfer's stop
// ended (Cancelled).
Result<ReceivedRoute> connect_receive_rungs(ReceiveRungs rungs);

}  // namespace kst::quic
