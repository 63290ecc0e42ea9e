#include "core/mesh/mesh_node.hpp"

namespace kst::mesh {

std::shared_ptr<MeshNode> mesh_node_new(std::shared_ptr<MeshState> state, HelloIdentity identity) {
  auto node = std::make_shared<MeshNode>();
  node->channel = std::make_shared<MeshChannel>();
  node->state = std::move(state);
  node->identity = std::move(identity);
  // A weak reference: the state must not keep the channel's sending side alive after the node.
  std::weak_ptr<MeshChannel> channel = node->channel;
  if (auto l = node->state->peer_online_sink.lock(); !l.was_poisoned()) {
    *l = [channel](std::string id) {
      if (auto ch = channel.lock()) (void)ch->send(PeerOnline{std::move(id)});
    };
  }
  return node;
}

void mesh_update_trust(MeshNode& node, std::string_view id, bool trusted) {
  mesh_set_trust(*node.state, id, trusted);
  if (mesh_membership_handle(*node.state)) mesh_send_event(node.channel.get(), MembershipChanged{});
}

void mesh_forget_devices(MeshNode& node, const std::vector<std::string>& ids) {
  mesh_ledger_clear_peers(*node.state, ids);
  if (node.end_sessions && !ids.empty()) node.end_sessions(ids);
  mesh_send_event(node.channel.get(), MembershipChanged{});
}

std::uint64_t mesh_push_membership_now(MeshNode& node, std::chrono::milliseconds wait) {
  if (!mesh_membership_handle(*node.state)) return 0;
  std::promise<std::uint64_t> done;
  auto answer = done.get_future();
  if (!node.channel->send(PushMembershipNow{std::move(done)})) return 0;
  if (answer.wait_for(wait) != std::future_status::ready) return 0;
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the worker dropped the event without answering
    return 0;
  }
}

void mesh_shutdown(MeshNode& node) {
  node.stop->request_stop();
  mesh_send_event(node.channel.get(), StopWorker{});
  std::vector<std::unique_ptr<MeshThread>> threads;
  if (auto l = node.threads.lock(); !l.was_poisoned()) threads = std::exchange(*l, {});
  for (auto& t : threads) t->join();
}

void mesh_upsert_peer_forward(MeshNode& node, std::string_view id, std::string_view name,
                              const std::vector<SocketAddress>& addrs) {
  mesh_upsert_peer(*node.state, id, name, addrs);
}

std::optional<Bytes> mesh_fetch_clip_copy(MeshNode& node, std::string_view name) {
  if (!node.dial_get) return std::nullopt;
  return mesh_gap_fetch(*node.state, node.dial_get, name, std::nullopt, 3);
}

}  // namespace kst::mesh
