/*
 * Feeds the result of a dial back into the mesh state and, through optional callbacks, into the
 * remembered peers. Success runs from lan_peer_reached into lan_peer_verified; a failed dial goes
 * to lan_note_peer_address, which reads the error to learn who answered.
 */
#include "core/lan/peer_addresses.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/error/core_error.hpp"

namespace kst::lan {

void lan_peer_verified(mesh::MeshState& m, std::string_view id, const mesh::SocketAddress& addr,
                       const PeerAddressBook& book) {
  mesh::mesh_note_verified(m, id, addr);
  // Trust is looked up here, at the time of the call, so an untrusted peer still gets its table
  // entry but never reaches the book.
  if (book.success && mesh::mesh_is_trusted(m, id)) book.success(id, addr);
}

void lan_peer_reached(mesh::MeshState& m, std::string_view id, const mesh::SocketAddress& addr,
                      const PeerAddressBook& book) {
  mesh::mesh_backoff_clear(m, id);
  lan_peer_verified(m, id, addr, book);
}

void lan_note_peer_address(mesh::MeshState& m, std::string_view dialled, const mesh::SocketAddress& addr,
                           const Error& failure, const PeerAddressBook& book) {
  const CoreError* ce = as_core_error(failure);
  if (ce == nullptr || ce->code != CoreErrorCode::kPeerIdMismatch) return;
  const std::string& answered = ce->text2;
  const std::string where = mesh::socket_address_text(addr);
  // Whether the dialled peer still listed it or not, the address is now the answering device's.
  auto moved = mesh::mesh_move_address(m, dialled, answered, addr);
  if (!moved.ok()) {
    log_line(fmt::format("lan: {} answered with an unusable device id; address not moved: {}", where,
                         moved.error().message()));
    return;
  }
  log_line(
      fmt::format("lan: {} answers as {}, not {}; address moved", where, log_outside(answered), log_outside(dialled)));
  // Runs only after the move succeeded; an unusable answering id leaves both the table and the
  // book as they were.
  if (book.forget) book.forget(dialled, addr);
}

}  // namespace kst::lan
