#pragma once
// "mode": the sync mode a device chose and when, so that a switch made on one device follows to the
// others. Either side may offer its newest event; a received one is checked, believed only from a
// trusted member, and handed to the mode-switch path, which checks the sender again and applies
// only what is newer than the mode in force. Nothing here switches anything itself.

#include <functional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/session.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

// A mode event a member announced, for the mode-switch path.
struct PeerModeEvent {
  std::string peer_id;
  std::string peer_name;
  ModeEvent event;
  friend bool operator==(const PeerModeEvent&, const PeerModeEvent&) = default;
};

// Where accepted mode events go.
struct ModeIntake {
  // The time of the mode in force here (ms since 1970); an event not newer changes nothing. Empty: 0.
  std::function<std::uint64_t()> mode_time;
  // The mode-switch path; empty: events are checked and dropped.
  std::function<void(PeerModeEvent)> hand;
};

// One received mode frame: an empty one is no event; otherwise decoded, checked at the mesh clock's
// now, believed or not, and handed on when newer. Every drop has its log line (none for "not newer").
void lan_apply_mode_event(mesh::MeshState& m, const PeerHello& peer, ByteView payload, const ModeIntake& intake);

// The mode frame: an encoded event or nothing; "mode frame too large" (nothing written) and
// "oversized mode frame" (before the body is read) above 16,384 bytes.
Status lan_write_mode(Session& s, std::string_view encoded);
Result<Bytes> lan_read_mode(Session& s);

// The server side after {"op":"mode"}; logs its own failures.
Status lan_serve_mode(Session& s, mesh::MeshState& m, const ModeIntake& intake);
// The client side on an authenticated session: the request, `encoded` (empty: no event) and the
// peer's answer. Failures up to the written frame are returned; a bad answer is logged.
Status lan_mode_exchange_on(Session& s, mesh::MeshState& m, std::string_view encoded, const ModeIntake& intake);

}  // namespace kst::lan
