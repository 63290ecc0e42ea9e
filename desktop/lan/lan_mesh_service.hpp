#pragma once
// One running LAN mesh: its shared state and node, the listener serving the peers' requests, the
// mesh worker thread and the short per-peer threads the worker starts. Nothing of it outlives
// shutdown(): the stop flag is set, the worker stopped, every open connection shut down and every
// thread joined.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/lan/engine_link.hpp"
#include "core/lan/handshake.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/mesh/membership_exchange.hpp"
#include "core/mesh/mesh_node.hpp"
#include "desktop/lan/lan_discovery.hpp"
#include "desktop/lan/lan_listener.hpp"
#include "desktop/peerbook/peer_cache.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "desktop/usage/usage_db.hpp"
#include "platform/tcp.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::lan {

struct LanMeshConfig {
  std::uint16_t port = kDefaultLanPort;
  std::string own_id;
  std::string own_name;
  std::shared_ptr<const kst::lan::HandshakeCredentials> credentials;
  std::shared_ptr<kst::mesh::MembershipJournal> journal;  // none: trust follows `trusted`
  // Only without a journal: the trusted devices with the keys on record for them (a device
  // without one is trusted but never bound, so nothing of it is believed).
  std::vector<kst::mesh::JournalSeed> trusted;
  std::shared_ptr<kst::mesh::MembershipLink> link;     // told when a peer changed the journal
  std::shared_ptr<kst::mesh::DeletesLedger> ledger;    // may be empty
  std::vector<kst::mesh::SocketAddress> manual_peers;  // probed once at start
  // The engine's side of the clip roads; none: this mesh moves no clips.
  std::shared_ptr<kst::lan::LanEngineLink> clip_link;
  // Whether a clip name was deleted here; empty: none was.
  std::function<bool(std::string_view name)> deleted;
  const Clock* clock = nullptr;  // required
  // The multicast DNS responder: registration and browse at start, withdrawn at shutdown. Empty:
  // no discovery (peers come from manual addresses and hints only).
  MdnsResponderFactory mdns;
  // A peer was seen now: discovered, or an incoming session (the peer book's touch); may be empty.
  std::function<void(std::string_view id)> peer_seen;
  // The remembered peers: a trusted peer reached at an address, an address that answered as another
  // device. None: nothing is remembered.
  std::shared_ptr<peerbook::PeerCache> peer_book;
  // Where the members' answers to its own mode pushes and sweeps go; the "mode" requests they
  // make are served by the program's services (`service_routes`).
  kst::lan::ModeIntake mode;
  // Requests before any hello (a pairing request) and who takes them with their connection, within
  // the limits this mesh keeps for them (MeshState's pairing rate and slot).
  std::vector<kst::lan::PreAuthKind> pre_auth;
  std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>, kst::mesh::MeshState& mesh)>
      on_pre_auth;
  // Adds the request kinds the program's services answer (file offers, usage rows, sightings...),
  // served over this mesh's state; empty: none.
  std::function<Status(kst::lan::RequestHandlers&, kst::mesh::MeshState& mesh)> service_routes;
  // Where clips pushed to peers are counted, and the own rows the catch-up hands each peer; none:
  // nothing is counted or handed.
  std::shared_ptr<usage::UsageStore> usage;
  std::shared_ptr<ReliabilityCounters> reliability;  // none: not counted
  // A member's session proved the device key on record for it (the pairing's): the settings may
  // learn it. Called once per member and run; empty: nothing.
  std::function<void(std::string_view id, const kst::mesh::DeviceKey& key)> confirm_paired_key;
};

class LanMeshService {
 public:
  // Listener first (so the port is known), then the worker; manual peers are probed through it.
  static Result<std::unique_ptr<LanMeshService>> start(LanMeshConfig config, platform::TcpNetwork& network,
                                                       platform::ThreadLauncher& threads);
  ~LanMeshService();
  LanMeshService(const LanMeshService&) = delete;
  LanMeshService& operator=(const LanMeshService&) = delete;

  std::uint16_t port() const;
  kst::mesh::MeshNode& node();
  kst::mesh::MeshState& state();
  // Whether the responder answered at start (false also when no responder was asked for).
  bool discovery_available() const;
  // What the browse found, by device id (empty without discovery).
  std::map<std::string, kst::lan::LanSighting> sightings() const;
  // Counts the changes of the peer table a peer list shows (a peer found, gone, reached or calling
  // in): a list made at another count is stale.
  std::uint64_t peer_changes() const;
  // The second copy of a clip from the peers, on a thread of the mesh's; see sync::LanRuntime.
  void fetch_clip_copy(std::string name, std::function<void(std::optional<Bytes>)> done);
  // A session with the trusted member `id` over the mesh's own dial; see sync::LanRuntime.
  Result<std::unique_ptr<sync::LanMemberSession>> dial_member(std::string_view id);
  // Idempotent.
  void shutdown();

  struct Parts;

 private:
  explicit LanMeshService(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace kst::desktop::lan
