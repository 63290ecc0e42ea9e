#pragma once
// A device just paired becomes a trusted LAN peer, unless the mesh removed it earlier: then the
// user is asked before it is re-added.

#include <chrono>
#include <optional>
#include <string_view>

#include "core/crypto/key.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/lan/lan_commands.hpp"

namespace kst::desktop::lan {

// How long granting trust after a pairing waits for the mesh to have asked its peers about the
// membership.
inline constexpr std::chrono::seconds kPairingMembershipWait{3};

// Records the paired device `mesh_id` (a valid mesh id) as a trusted LAN peer, unless it is this
// device's own id, or the journal (brought up to date by the running mesh first) shows it removed
// earlier: then it waits for the user to confirm re-adding it. The failure is the sentence shown.
// `reach`, where the pairing said the device's mesh listens, goes to the peer book and to the
// running mesh, which dials it until it answers; for a re-added device once the user confirmed.
Status grant_lan_trust_after_pairing(LanCommandContext& ctx, std::string_view mesh_id, std::string_view name,
                                     const crypto::Bytes32& key, const std::optional<kst::mesh::SocketAddress>& reach);

}  // namespace kst::desktop::lan
