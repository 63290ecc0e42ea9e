#include "core/mesh/mesh_event.hpp"

namespace kst::mesh {

bool MeshChannel::send(MeshEvent e) {
  {
    std::lock_guard l(m_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(e));
  }
  cv_.notify_one();
  return true;
}

std::optional<MeshEvent> MeshChannel::receive() {
  std::unique_lock l(m_);
  cv_.wait(l, [&] { return !queue_.empty(); });
  if (queue_.empty()) return std::nullopt;
  MeshEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

void MeshChannel::close_receiver() {
  std::lock_guard l(m_);
  receiver_gone_ = true;
  queue_.clear();
}

void mesh_send_event(MeshChannel* ch, MeshEvent e) {
  if (ch) (void)ch->send(std::move(e));
}
void mesh_publish_clip(MeshChannel* ch, std::string name, Bytes bytes) {
  mesh_send_event(ch, PublishClip{std::move(name), std::move(bytes)});
}
void mesh_add_peer_address(MeshChannel* ch, const SocketAddress& addr) { mesh_send_event(ch, AddPeerAddress{addr}); }
void mesh_request_sync(MeshChannel* ch) { mesh_send_event(ch, SyncNow{}); }
void mesh_publish_marker(MeshChannel* ch, MarkerEvent e) { mesh_send_event(ch, PublishMarker{std::move(e)}); }
void mesh_seed_markers(MeshChannel* ch, std::vector<MarkerEvent> events) {
  mesh_send_event(ch, SeedMarkers{std::move(events)});
}
void mesh_publish_markers(MeshChannel* ch, std::vector<MarkerEvent> events) {
  mesh_send_event(ch, RecordDeletions{std::move(events)});
}
void mesh_publish_mode(MeshChannel* ch, ModeEvent e) { mesh_send_event(ch, PublishMode{std::move(e)}); }

}  // namespace kst::mesh
