#pragma once
// The request kinds that carry a member's state other than clips, registered on a listener's
// handlers: "mode", "usage", "displays", "control_grant" and "pair_seen". Each reply depends on the
// session version; none has a version gate at dispatch.

#include <functional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/dispatch.hpp"
#include "core/lan/joiner_sightings.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/lan/single_requests.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

struct PeerStateIntake {
  ModeIntake mode;
  // A peer's usage rows as received, with the id the session proved; empty: read and dropped.
  std::function<void(std::string_view peer, ByteView rows)> usage;
  JoinerSeenSink joiner_seen;
};

// The usage frame: "oversized usage frame" above 262,144 bytes, before the body is read.
Result<Bytes> lan_serve_usage(Session& s);

// `mesh` outlives the handlers.
Status lan_peer_state_handlers_add(RequestHandlers& handlers, mesh::MeshState& mesh, PeerStateIntake intake);

}  // namespace kst::lan
