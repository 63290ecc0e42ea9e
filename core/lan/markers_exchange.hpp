#pragma once
// "markers": pins, unpins and deletions both ways between two members, then the deletions the
// caller still owes the answering device, page by page from its pending-deletes ledger until the
// peer confirms them. Events are believed only from a trusted member.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/clip_transfer.hpp"
#include "core/lan/lan_messages.hpp"

namespace kst::lan {

inline constexpr std::size_t kDeletesPagesMax = 20;

// A trusted member (a session reaches its requests only once the peer proved its device key).
bool lan_session_may_change_history(mesh::MeshState& m, const PeerHello& peer);

// Valid events recorded in the mesh and handed to the sync loop: the names it took (none when the
// session may not change the history, or the loop did not take them).
std::vector<std::string> lan_apply_markers(ClipExchange& x, const std::vector<MarkerEvent>& events);
void lan_apply_markers_payload(ClipExchange& x, ByteView payload);

// The server side after {"op":"markers"}; logs its own failures.
Status lan_serve_markers(ClipExchange& x);
// The client side on an open session, request frame included: `payload` (encoded events, empty for
// none), the peer's reply, and with `send_deletes` the owed deletions. A failure before the
// payload was written is returned; later ones are logged.
Status lan_markers_exchange(ClipExchange& x, std::string_view payload, bool send_deletes);

}  // namespace kst::lan
