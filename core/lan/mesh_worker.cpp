#include "core/lan/mesh_worker.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/lan_messages.hpp"

namespace kst::lan {

namespace {

using namespace kst::mesh;

// The membership sends of kinds 9 and 10: none without a journal.
std::vector<std::shared_future<bool>> membership_broadcast(MeshWorkerContext& ctx) {
  std::vector<std::shared_future<bool>> pushes;
  if (!mesh_membership_handle(ctx.state)) return pushes;
  for (auto& peer : mesh_peer_address_table(ctx.state)) pushes.push_back(ctx.jobs.membership_push(std::move(peer)));
  return pushes;
}

struct EventHandler {
  MeshWorkerContext& ctx;

  bool operator()(PublishClip& e) {
    if (ctx.deleted && ctx.deleted(e.name)) return true;
    mesh_clip_store(ctx.state, e.name, e.bytes, true);
    // A peer already served by another push (or in back-off) gets the clip from that push or a later sweep.
    for (auto& peer : mesh_peer_address_table(ctx.state))
      if (mesh_dial_claim(ctx.state, peer.id)) ctx.jobs.clip_push(std::move(peer), e.name, e.bytes);
    return true;
  }
  bool operator()(AddPeerAddress& e) {
    ctx.jobs.manual_probe(e.addr);
    return true;
  }
  bool operator()(PeerOnline& e) {
    if (!mesh_is_trusted(ctx.state, e.id)) return true;
    const auto peer = mesh_peer_copy(ctx.state, e.id);
    if (!peer) return true;
    auto addrs = mesh_peer_socket_addrs(*peer);
    if (!addrs.empty()) ctx.jobs.flush(PeerAddresses{e.id, std::move(addrs)});
    return true;
  }
  bool operator()(SyncNow&) {
    ctx.jobs.sweep();
    return true;
  }
  bool operator()(PublishMarker& e) {
    mesh_record_marker(ctx.state, e.event);
    mesh_ledger_record_delete(ctx.state, e.event);
    auto payload = markers_serialize({e.event});
    if (!payload.ok()) {
      log_line(fmt::format("lan: encoding marker event for {} failed: {}", log_outside(e.event.name),
                           payload.error().message()));
      return true;
    }
    for (auto& peer : mesh_peer_address_table(ctx.state)) ctx.jobs.marker_push(std::move(peer), *payload);
    return true;
  }
  bool operator()(SeedMarkers& e) {
    for (const auto& m : e.events) mesh_record_marker(ctx.state, m);
    return true;
  }
  bool operator()(RecordDeletions& e) {
    for (const auto& m : e.events) {
      mesh_record_marker(ctx.state, m);
      mesh_ledger_record_delete(ctx.state, m);
    }
    return true;
  }
  bool operator()(PublishMode& e) {
    mesh_mode_apply(ctx.state, e.event);
    auto payload = mode_event_serialize(e.event);
    if (!payload.ok()) {
      log_line("lan: encoding mode event failed: " + payload.error().message());
      return true;
    }
    for (auto& peer : mesh_peer_address_table(ctx.state)) ctx.jobs.mode_push(std::move(peer), *payload);
    return true;
  }
  bool operator()(RelayJoinerSeen& e) {
    for (auto& peer : mesh_peer_address_table(ctx.state))
      if (mesh_joiner_seen_allowed(ctx.state, peer.id)) ctx.jobs.joiner_seen_push(std::move(peer), e.seen);
    return true;
  }
  bool operator()(MembershipChanged&) {
    (void)membership_broadcast(ctx);  // nobody waits for these
    ctx.jobs.sweep();
    return true;
  }
  bool operator()(PushMembershipNow& e) {
    ctx.jobs.answer_when_done(membership_broadcast(ctx), std::move(e.done));
    return true;
  }
  bool operator()(StopWorker&) { return false; }
};

}  // namespace

bool mesh_worker_handle(MeshWorkerContext& ctx, MeshEvent event) { return std::visit(EventHandler{ctx}, event); }

void mesh_worker(MeshWorkerContext& ctx) {
  while (auto event = ctx.events.receive())
    if (!mesh_worker_handle(ctx, std::move(*event))) break;
  ctx.events.close_receiver();
}

}  // namespace kst::lan
