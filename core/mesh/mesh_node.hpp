#pragma once
// The handle of one running LAN mesh, held by the desktop: the sending end of the worker's event
// channel, the shared state, this device's identity for dialling, the stop flag every LAN loop
// reads, and the threads started with the mesh (joined once, at shutdown).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/guarded.hpp"
#include "core/base/secret.hpp"
#include "core/base/stop_token.hpp"
#include "core/mesh/mesh_event.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/mesh/mesh_status.hpp"

namespace kst::mesh {

// Who this device says it is when it dials: device id, name and the peer-authentication key.
struct HelloIdentity {
  std::string device_id;
  std::string name;
  SecretBytes peer_auth_key;
};

// A thread started with the mesh; the LAN layer wraps its own handles in this.
class MeshThread {
 public:
  virtual ~MeshThread() = default;
  // Waits for the thread's end; a thread that ended by failing is joined like the others.
  virtual void join() = 0;
};

struct MeshNode {
  std::shared_ptr<MeshChannel> channel;
  std::shared_ptr<MeshState> state;
  HelloIdentity identity;
  std::shared_ptr<StopToken> stop = std::make_shared<StopToken>();
  Guarded<std::vector<std::unique_ptr<MeshThread>>> threads;
  // One "get" to one peer address, installed by the LAN layer; empty until then (no copy is fetched).
  MeshDialGet dial_get;
  // Ends the open sessions of these peers, installed by the LAN layer; empty until then.
  std::function<void(const std::vector<std::string>& ids)> end_sessions;
};

// Builds the node around a state and a fresh channel, and lets the discovery path of the state
// tell the worker about peers coming online (kind 2).
std::shared_ptr<MeshNode> mesh_node_new(std::shared_ptr<MeshState> state, HelloIdentity identity);

void mesh_update_trust(MeshNode& node, std::string_view id, bool trusted);
// Devices no longer members: their pending deletes dropped, their open sessions ended, and the
// worker told the membership changed.
void mesh_forget_devices(MeshNode& node, const std::vector<std::string>& ids);
// 0 without a journal or when nothing answered within `wait`.
std::uint64_t mesh_push_membership_now(MeshNode& node, std::chrono::milliseconds wait);
void mesh_shutdown(MeshNode& node);
void mesh_upsert_peer_forward(MeshNode& node, std::string_view id, std::string_view name,
                              const std::vector<SocketAddress>& addrs);
std::optional<Bytes> mesh_fetch_clip_copy(MeshNode& node, std::string_view name);
inline std::vector<PeerStatusEntry> mesh_peer_status_list(MeshNode& node) { return mesh_peer_status_list(*node.state); }

}  // namespace kst::mesh
