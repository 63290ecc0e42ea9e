/*
 * Brings up the LAN commands from the program's shared parts and lets the vault and the pairing
 * reach the mesh through them. `start` checks what it needs, makes the peer book and fills `ctx_`,
 * which the free functions behind the commands then work on. The running mesh is asked for through
 * a callback at each use, so it may come and go while the service stays up. Calls made before
 * `start` change nothing and get an error, false or an empty list.
 */
#include "desktop/lan/lan_command_service.hpp"

#include "desktop/lan/lan_pairing_trust.hpp"
#include "desktop/peerbook/peer_book.hpp"
#include "desktop/sync/sync_service.hpp"

namespace kst::desktop::lan {

namespace {

// The running mesh's peers as the devices page lists them, for the members too old to learn of new
// ones; none while no mesh runs.
std::vector<kst::mesh::PeerStatusEntry> mesh_peers(const std::function<std::shared_ptr<sync::LanRuntime>()>& runtime) {
  std::vector<kst::mesh::PeerStatusEntry> out;
  auto lan = runtime ? runtime() : nullptr;
  if (!lan) return out;
  for (auto& p : lan->peer_status_list()) {
    kst::mesh::PeerStatusEntry e;
    e.device_id = std::move(p.device_id);
    e.name = std::move(p.name);
    e.online = p.online;
    e.trusted = p.trusted;
    e.peer_proto = p.peer_proto;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

Status LanCommandService::start(service::ServiceContext& context) {
  // This check comes before any of `ctx_` is filled, so a refused start leaves `started()` false.
  if (!context.settings || !context.folders || !context.clock || !parts_.membership || !parts_.readmit ||
      !context.resolver)
    return Error("the LAN commands need the settings, the folders, the clock, the membership and a resolver");
  peer_book_ =
      std::make_shared<peerbook::PeerCache>(peerbook::peer_book_path(context.folders->config_dir()), *context.clock);
  if (parts_.peer_book_slot) *parts_.peer_book_slot->lock() = peer_book_;
  ctx_.settings = context.settings.get();
  ctx_.folders = context.folders;
  ctx_.membership = parts_.membership;
  ctx_.readmit = parts_.readmit;
  ctx_.peer_book = peer_book_.get();
  ctx_.resolver = context.resolver;
  ctx_.clock = context.clock;
  // The engine's mesh and its "Retry now"; without the engine (tests of other parts) no mesh runs.
  if (auto engine = context.need<sync::SyncService>(name(), "sync"); engine.ok()) {
    // The callback asks the engine anew each time, so a mesh that was replaced is picked up. If
    // the lookup fails, both callbacks stay empty and their users test for that.
    ctx_.runtime = [e = *engine] { return e->lan_runtime(); };
    ctx_.poll_now = [e = *engine] { (void)e->poll_now(); };
  }
  // `ctx_.runtime` is copied as it stands here, so this must follow the engine lookup: an earlier
  // copy would be empty and list no peers.
  membership_.emplace(mesh::MembershipContext{*context.settings, *context.folders, *parts_.membership, *parts_.readmit,
                                              [runtime = ctx_.runtime] { return mesh_peers(runtime); }});
  return {};
}

Status LanCommandService::peer_book_clear() {
  if (peer_book_) return peer_book_->clear();
  if (!ctx_.folders) return Error("the LAN commands are not running");
  return peerbook::peer_book_delete(peerbook::peer_book_path(ctx_.folders->config_dir()));
}

Status LanCommandService::membership_journal_delete() {
  if (!parts_.membership || !ctx_.folders) return Error("the LAN commands are not running");
  return mesh::membership_journal_delete(*parts_.membership, *ctx_.folders);
}

bool LanCommandService::mesh_remove_device(std::string_view device_pub) {
  return started() && lan::mesh_remove_device(ctx_, device_pub);
}

std::vector<commands::CommandEntry> LanCommandService::commands() {
  // `start` fills `membership_` in the same run as `peer_book_`, so this test also guards the
  // dereference below.
  if (!peer_book_) return {};
  auto rows = lan_command_entries(ctx_);
  for (auto& row : mesh::membership_command_entries(*membership_)) rows.push_back(std::move(row));
  return rows;
}

Status LanCommandService::pairing_trust_grant(std::string_view mesh_id, std::string_view name,
                                              const crypto::Bytes32& key,
                                              const std::optional<kst::mesh::SocketAddress>& reach) {
  if (!started()) return Error("the LAN commands are not running");
  return grant_lan_trust_after_pairing(ctx_, mesh_id, name, key, reach);
}

}  // namespace kst::desktop::lan
