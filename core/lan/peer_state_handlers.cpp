/*
 * Binds five request kinds to their serving functions, handing the mesh state and the caller's
 * callbacks to those that need them.
 */
#include "core/lan/peer_state_handlers.hpp"

#include <memory>

#include "core/lan/capped_frames.hpp"
#include "core/lan/input_sharing.hpp"

namespace kst::lan {

Result<Bytes> lan_serve_usage(Session& s) { return lan_receive_capped(s, kUsageFrameMax, "oversized usage frame"); }

Status lan_peer_state_handlers_add(RequestHandlers& handlers, mesh::MeshState& mesh, PeerStateIntake intake) {
  // One constant copy of the callbacks is shared by the "mode", "usage" and "pair_seen" handlers
  // and lives as long as any of them; the mesh state is captured by reference only.
  auto in = std::make_shared<const PeerStateIntake>(std::move(intake));
  KST_TRY_STATUS(handlers.add("mode", [&mesh, in](Session& s) { return lan_serve_mode(s, mesh, in->mode); }));
  // A failure here is logged by the dispatcher with the kind's line.
  KST_TRY_STATUS(handlers.add("usage", [in](Session& s) -> Status {
    KST_TRY(const Bytes rows, lan_serve_usage(s));
    // The frame has been read by now, so a listener without a usage callback still consumes it.
    if (in->usage) in->usage(s.peer().device, rows);
    return {};
  }));
  KST_TRY_STATUS(handlers.add("displays", [](Session& s) { return lan_serve_displays(s); }));
  KST_TRY_STATUS(handlers.add("control_grant", [](Session& s) { return lan_serve_control_grant(s); }));
  return handlers.add("pair_seen", [&mesh, in](Session& s) { return lan_serve_pair_seen(s, mesh, in->joiner_seen); });
}

}  // namespace kst::lan
