#include "core/lan/mode_exchange.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/capped_frames.hpp"
#include "core/lan/markers_exchange.hpp"

namespace kst::lan {

namespace {

std::uint64_t wall_now_ms(mesh::MeshState& m) {
  const std::int64_t wall = m.clock.wall_ms();
  return wall > 0 ? static_cast<std::uint64_t>(wall) : 0;
}

void reply_with_current_mode(Session& s, mesh::MeshState& m) {
  const std::string shown = log_outside(s.peer().device);
  std::string encoded;
  if (auto current = mesh::mesh_mode_current(m)) {
    auto e = mode_event_serialize(*current);
    if (!e.ok()) {
      log_line(fmt::format("lan: mode reply to {} failed: {}", shown, e.error().message()));
      return;
    }
    encoded = std::move(*e);
  }
  if (Status st = s.send(as_bytes(encoded)); !st.ok())
    log_line(fmt::format("lan: mode reply to {} failed: {}", shown, st.error().message()));
}

}  // namespace

void lan_apply_mode_event(mesh::MeshState& m, const PeerHello& peer, ByteView payload, const ModeIntake& intake) {
  if (payload.empty()) return;
  const std::string shown = log_outside(peer.device);
  auto event = mode_event_deserialize(payload);
  if (!event.ok()) {
    log_line(fmt::format("lan: mode payload from {} was not a valid event; dropped", shown));
    return;
  }
  if (!mode_event_is_valid(*event, wall_now_ms(m))) {
    log_line(fmt::format("lan: mode event from {} failed validation; dropped", shown));
    return;
  }
  // A mode switch changes where every clip goes: only a member the journal trusts may ask for one.
  if (!lan_session_may_change_history(m, peer)) {
    log_line(fmt::format("lan: mode event from {} not believed: not a trusted member; dropped", shown));
    return;
  }
  const std::uint64_t in_force = intake.mode_time ? intake.mode_time() : 0;
  if (event->ts <= in_force || !intake.hand) return;
  intake.hand(PeerModeEvent{peer.device, peer.name, std::move(*event)});
}

Status lan_write_mode(Session& s, std::string_view encoded) {
  if (encoded.size() > kModeFrameMax) return Error("mode frame too large");
  return s.send(as_bytes(encoded));
}

Result<Bytes> lan_read_mode(Session& s) { return lan_receive_capped(s, kModeFrameMax, "oversized mode frame"); }

Status lan_serve_mode(Session& s, mesh::MeshState& m, const ModeIntake& intake) {
  auto frame = lan_read_mode(s);
  if (frame.ok())
    lan_apply_mode_event(m, s.peer(), *frame, intake);
  else
    log_line(fmt::format("lan: receiving mode event from {} failed: {}", log_outside(s.peer().device),
                         frame.error().message()));
  reply_with_current_mode(s, m);
  return {};
}

Status lan_mode_exchange_on(Session& s, mesh::MeshState& m, std::string_view encoded, const ModeIntake& intake) {
  KST_TRY_STATUS(write_op_frame(s, "mode"));
  KST_TRY_STATUS(lan_write_mode(s, encoded));
  auto reply = lan_read_mode(s);
  if (!reply.ok()) {
    log_line(fmt::format("lan: mode reply from {} failed: {}", log_outside(s.peer().device), reply.error().message()));
    return {};
  }
  lan_apply_mode_event(m, s.peer(), *reply, intake);
  return {};
}

}  // namespace kst::lan
