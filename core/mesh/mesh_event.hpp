#pragma once
// What the rest of the program asks of the mesh worker. Nothing outside the LAN layer drives a
// connection itself: it sends one of these events over an unbounded channel, the worker takes
// them one at a time in the order they were sent and starts whatever threads an event needs, so
// no sender ever waits for the network. A sender whose worker has stopped loses the event quietly.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/mesh/mesh_event_records.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::mesh {

// The alternatives in kind order: the index of the variant is the event's kind.
struct PublishClip {  // 0: a clip this device just published
  std::string name;
  Bytes bytes;
};
struct AddPeerAddress {  // 1: probe this address as a manual peer
  SocketAddress addr;
};
struct PeerOnline {  // 2: a trusted peer just became reachable through discovery
  std::string id;
};
struct SyncNow {};      // 3: sync with the peers now
struct PublishMarker {  // 4: a pin, unpin or delete made here, to be pushed
  MarkerEvent event;
};
struct SeedMarkers {  // 5: marker events to seed the table with at start-up
  std::vector<MarkerEvent> events;
};
struct RecordDeletions {  // 6: recorded and queued for absent peers, not pushed now
  std::vector<MarkerEvent> events;
};
struct PublishMode {  // 7: a sync-mode change made here, to be pushed
  ModeEvent event;
};
struct RelayJoinerSeen {  // 8: a pairing candidate was seen; relay the sighting
  JoinerSeen seen;
};
struct MembershipChanged {};  // 9: tell the peers
struct PushMembershipNow {    // 10: tell the peers now and answer when done
  std::promise<std::uint64_t> done;
};
struct StopWorker {};  // 11: the worker ends

using MeshEvent =
    std::variant<PublishClip, AddPeerAddress, PeerOnline, SyncNow, PublishMarker, SeedMarkers, RecordDeletions,
                 PublishMode, RelayJoinerSeen, MembershipChanged, PushMembershipNow, StopWorker>;

// Unbounded, many senders, one receiver; each sender's order is kept.
class MeshChannel {
 public:
  // False once the receiver has gone: the event is dropped.
  bool send(MeshEvent e);
  // The next event, waiting for it.
  std::optional<MeshEvent> receive();
  // The worker leaving: later sends fail.
  void close_receiver();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<MeshEvent> queue_;
  bool receiver_gone_ = false;
};

// The plain senders: build the event, send it, ignore whether anyone reads it. A null channel (no
// mesh running) sends nothing.
void mesh_publish_clip(MeshChannel* ch, std::string name, Bytes bytes);
void mesh_add_peer_address(MeshChannel* ch, const SocketAddress& addr);
void mesh_request_sync(MeshChannel* ch);
void mesh_publish_marker(MeshChannel* ch, MarkerEvent e);
void mesh_seed_markers(MeshChannel* ch, std::vector<MarkerEvent> events);
void mesh_publish_markers(MeshChannel* ch, std::vector<MarkerEvent> events);
void mesh_publish_mode(MeshChannel* ch, ModeEvent e);
void mesh_send_event(MeshChannel* ch, MeshEvent e);

}  // namespace kst::mesh
