#pragma once
// The mesh worker: the one consumer of the mesh's event channel. It takes the events in the order
// they were sent, changes the mesh state they ask for, and hands the network work to the LAN
// layer's jobs, one per peer, without ever touching a socket or waiting on a peer itself. So a
// slow or unreachable peer never holds up the next event.

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/mesh/mesh_event.hpp"
#include "core/mesh/mesh_state.hpp"

namespace kst::lan {

using mesh::PeerAddresses;

// The per-peer work the worker starts. Each call returns at once: the implementation runs the work
// on a thread of its own and logs its failures there.
class MeshJobs {
 public:
  virtual ~MeshJobs() = default;
  // A clip push to a peer the worker claimed (mesh_dial_claim); the job releases the claim.
  virtual void clip_push(PeerAddresses peer, std::string name, Bytes bytes) = 0;
  // Dial, hello, and record the answering device as a manual peer.
  virtual void manual_probe(mesh::SocketAddress addr) = 0;
  // Everything still pending for a peer that came online; the job claims the peer itself.
  virtual void flush(PeerAddresses peer) = 0;
  // One sweep over the peers.
  virtual void sweep() = 0;
  virtual void marker_push(PeerAddresses peer, std::string payload) = 0;
  virtual void mode_push(PeerAddresses peer, std::string payload) = 0;
  virtual void joiner_seen_push(PeerAddresses peer, mesh::JoinerSeen seen) = 0;
  // The membership exchange with one peer; the future tells whether one of its addresses completed it.
  virtual std::shared_future<bool> membership_push(PeerAddresses peer) = 0;
  // Waits for `pushes` (off the worker's thread) and then answers `reply` with how many succeeded.
  virtual void answer_when_done(std::vector<std::shared_future<bool>> pushes, std::promise<std::uint64_t> reply) = 0;
};

struct MeshWorkerContext {
  mesh::MeshChannel& events;
  mesh::MeshState& state;
  MeshJobs& jobs;
  // Whether a clip name was deleted (everywhere or on this device); empty: nothing is deleted.
  std::function<bool(std::string_view name)> deleted;
};

// Does what one event asks; false for StopWorker (the loop ends).
bool mesh_worker_handle(MeshWorkerContext& ctx, mesh::MeshEvent event);
// The thread body: events until StopWorker or until every sender is gone.
void mesh_worker(MeshWorkerContext& ctx);

}  // namespace kst::lan
