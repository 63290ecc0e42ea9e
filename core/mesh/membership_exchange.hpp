#pragma once
// The "members" conversation between two authenticated devices: they compare journal digests,
// trade whole snapshots when the digests differ, and trade address hints for members one of them
// cannot reach. Written against the small session interface below so that the LAN session layer
// can hand an authenticated stream to the server side from its dispatch table (op "members") and
// run the client side on a connection it opened and authenticated itself.
//
// Frames on one connection after the handshake: the client's op frame {"op":"members"} and request;
// the server's server reply (also to a refused peer); when the digests differ the server's
// snapshot, then the client's; when the server wanted hints, the client's hints.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/mesh/membership_model.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::mesh {

// The version at which sessions authenticate the device key (a peer seen there is never spoken to
// on an older session again).
inline constexpr std::uint32_t kDeviceKeyVersion = 20;

// One authenticated session: whole frame payloads in and out, the frame codec's own limit applied.
class MeshSession {
 public:
  virtual ~MeshSession() = default;
  virtual Result<Bytes> read_frame() = 0;
  virtual Status write_frame(ByteView payload) = 0;
};

// Who is at the other end, as the handshake proved it.
struct SessionPeer {
  std::string id;
  std::uint32_t version = 0;            // agreed for this session
  std::optional<DeviceKey> device_key;  // proved in the handshake
};

// What the desktop does after a peer's reply changed the journal: the devices it removed leave the
// peer book, and the trusted list and settings follow the journal.
class MembershipLink {
 public:
  virtual ~MembershipLink() = default;
  virtual void membership_changed_persist(const std::vector<std::string>& removed) = 0;
};

// Remembers the highest version a peer authenticated at (the hello's downgrade pin).
void mesh_note_session_version(MeshState& m, std::string_view peer, std::uint32_t version);

enum class PeerKeyRecord : std::uint8_t { kNoJournal, kRecorded, kRefused };
// Whether the key the peer proved is the one its journal entry records, before any of its state is
// trusted; anything but a bound member is refused.
PeerKeyRecord lan_record_peer_key(MeshState& m, const SessionPeer& peer);

Result<std::string> membership_digest_hex(const MembershipJournal& journal);

// Applies the outcome of merging a peer's snapshot: clears the pending deletes of removed devices,
// logs, and asks the link to persist when the journal changed or a key conflict was met.
void lan_apply_members(MeshState& m, MembershipLink* link, std::string_view peer, const Result<MergeOutcome>& outcome);

// The server side, after the dispatcher read the op frame.
Status lan_serve_members(MeshSession& s, MeshState& m, const SessionPeer& peer, MembershipLink* link);
// The client side on a connection the caller opened and authenticated; it writes the op frame itself
// and stops with success, sending nothing, when there is no journal or the peer is not bound to its
// recorded key.
Status lan_members_exchange_on(MeshSession& s, MeshState& m, const SessionPeer& peer, MembershipLink* link);

}  // namespace kst::mesh
