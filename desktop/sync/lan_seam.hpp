#pragma once
// The LAN mesh as the engine start and the status see it. The mesh, its membership journal, the
// peer book and the listener belong to the LAN parts; they implement these two interfaces. Without
// them the engine runs folder or WebDAV sync alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/error/core_error.hpp"
#include "core/lan/engine_link.hpp"
#include "core/lan/session.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "desktop/commands/status_records.hpp"
#include "desktop/settings/app_config_fwd.hpp"

namespace kst::desktop::sync {

struct EngineHandle;
class SyncRequestQueue;

// This device's keys for the LAN handshake; wiped when released.
struct LanHandshakeKeys {
  std::optional<crypto::Bytes32> control_public;  // the X25519 public key of the vault device key
  crypto::Key32 peer_auth;                        // from the current vault key
};

// A mode switch announced to the other devices.
struct ModeEvent {
  std::string mode;
  std::optional<std::string> sealed_webdav;  // the "kestralon.mode.webdav.v1" blob, for "webdav"
  std::uint64_t switch_time_ms = 0;
};

// An authenticated session with one member, the hello done; closed when dropped.
class LanMemberSession {
 public:
  virtual ~LanMemberSession() = default;
  virtual kst::lan::Session& session() = 0;
  // Closes the connection from another thread: a read or write blocked on it returns at once.
  virtual void abort() {}
  // The address the session was dialled at ("" when not known), for the log.
  virtual std::string address() const = 0;
};

class LanRuntime {
 public:
  virtual ~LanRuntime() = default;
  virtual std::uint16_t port() const = 0;
  virtual std::vector<commands::PeerView> peer_status_list() = 0;
  virtual void publish_mode(const ModeEvent& event) = 0;
  // Whether multicast DNS answered at start (nearby devices are found).
  virtual bool discovery_available() const = 0;
  // Every later change of the peer table (who is online, trusted, confirmed) also rings `bell`.
  virtual void pass_peer_changes_to(std::weak_ptr<ChangeBell> bell) { (void)bell; }
  // A clip captured here, sealed: pushed to every trusted peer over the LAN.
  virtual void publish_clip(std::string name, Bytes sealed) = 0;
  // A pin, unpin or delete made here: pushed to the peers, and a delete owed to those away.
  virtual void publish_marker(const kst::mesh::MarkerEvent& event) = 0;
  // The markers history.db kept from earlier runs, for the mesh's marker table: what a sweep hands
  // the peers, so a peer that missed a marker before this start still learns of it.
  virtual void seed_markers(std::vector<kst::mesh::MarkerEvent> events) = 0;
  // Deletions made here in bulk (a batch, a clear): recorded in the marker table and owed to the
  // peers away, not pushed one by one; the sync asked for after them carries them to those present.
  virtual void publish_markers(std::vector<kst::mesh::MarkerEvent> events) = 0;
  // A sweep over the peers now.
  virtual void request_sync() = 0;
  // Asks the peers for a copy of the clip `name` (one "get" each, three peers at most) on a thread
  // the mesh owns, and hands `done` the bytes of the first that had it, or none. A mesh that stops
  // first never calls `done`.
  virtual void fetch_clip_copy(std::string name, std::function<void(std::optional<Bytes>)> done) = 0;
  // Hands a joiner this device's pairing browse heard to the mesh, which relays it to each
  // member that may hear it: the number of online trusted peers, none when nothing is relayed.
  virtual std::optional<std::size_t> relay_joiner_seen(const kst::mesh::JoinerSeen& seen) {
    (void)seen;
    return std::nullopt;
  }
  // Stops the mesh threads and the multicast-DNS service, joining them.
  virtual void shutdown() = 0;
  // A session with the trusted member `device_id`, dialled as the mesh dials it (its addresses in
  // order, the first whose hello completes); PeerNotAvailable when it is not a member with an
  // address, else the last failure. A mesh that dials nothing answers PeerNotAvailable.
  virtual Result<std::unique_ptr<LanMemberSession>> dial_member(std::string_view device_id) {
    (void)device_id;
    return core_error(CoreError::plain(CoreErrorCode::kPeerNotAvailable));
  }
};

struct LanStartRequest {
  std::string device_id;
  std::string display_name;
  std::uint16_t lan_port = 0;
  LanHandshakeKeys keys;
  std::vector<std::string> manual_peers;  // "host:port" texts, already checked
  std::shared_ptr<EngineHandle> engine;
  std::shared_ptr<SyncRequestQueue> requests;
  std::shared_ptr<kst::lan::LanEngineLink> link;  // the clip exchange's view of the engine
  std::shared_ptr<std::atomic<bool>> lan_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> switch_time;
};

class LanMeshStarter {
 public:
  virtual ~LanMeshStarter() = default;
  // Opens the membership journal, prunes the peer book, starts listener and mesh, dials the manual
  // peers and re-seeds the remembered ones. `settings` is the engine start's copy.
  virtual Result<std::shared_ptr<LanRuntime>> start(const settings::AppConfig& settings, LanStartRequest request) = 0;
};

}  // namespace kst::desktop::sync
