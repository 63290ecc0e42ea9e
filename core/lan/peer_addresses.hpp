#pragma once
// What an outgoing session teaches about a peer's addresses: one that completed the hello is the
// peer's working address (the peer table now, the peer book for a trusted member), and one that
// answered with another device's proof belongs to that device, not to the one dialled.

#include <functional>
#include <string_view>

#include "core/base/result.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::lan {

// The remembered peers as these steps change them; either may be empty.
struct PeerAddressBook {
  // A trusted peer was reached at the address (the book ignores an address not worth keeping).
  std::function<void(std::string_view id, const mesh::SocketAddress& addr)> success;
  // The address turned out to be another device's.
  std::function<void(std::string_view id, const mesh::SocketAddress& addr)> forget;
};

// After a completed outgoing hello: reachable and verified at `addr` now, and for a trusted member
// the success in the book. The peer's back-off is left to the end of the exchange.
void lan_peer_verified(mesh::MeshState& m, std::string_view id, const mesh::SocketAddress& addr,
                       const PeerAddressBook& book);
// After a completed outgoing session: as lan_peer_verified, and the back-off dropped.
void lan_peer_reached(mesh::MeshState& m, std::string_view id, const mesh::SocketAddress& addr,
                      const PeerAddressBook& book);
// After a failed attempt: only a proof of another id than `dialled` moves the address to the device
// that answered (logged); every other failure changes nothing. Never fails its caller.
void lan_note_peer_address(mesh::MeshState& m, std::string_view dialled, const mesh::SocketAddress& addr,
                           const Error& failure, const PeerAddressBook& book);

}  // namespace kst::lan
