#include "desktop/lan/lan_command_service.hpp"

#include "desktop/lan/lan_pairing_trust.hpp"

namespace kst::desktop::lan {

Status LanCommandService::start(service::ServiceContext& context) {
  if (!context.settings || !context.folders || !context.clock || !parts_.membership || !parts_.readmit ||
      !parts_.resolver)
    return Error("the LAN commands need the settings, the folders, the clock, the membership and a resolver");
  peer_book_ =
      std::make_shared<peerbook::PeerCache>(peerbook::peer_book_path(context.folders->config_dir()), *context.clock);
  if (parts_.peer_book_slot) *parts_.peer_book_slot->lock() = peer_book_;
  ctx_.settings = context.settings.get();
  ctx_.folders = context.folders;
  ctx_.membership = parts_.membership;
  ctx_.readmit = parts_.readmit;
  ctx_.peer_book = peer_book_.get();
  ctx_.resolver = parts_.resolver;
  ctx_.clock = context.clock;
  ctx_.runtime = parts_.runtime;
  ctx_.poll_now = parts_.poll_now;
  return {};
}

std::vector<commands::CommandEntry> LanCommandService::commands() {
  if (!peer_book_) return {};
  return lan_command_entries(ctx_);
}

Status LanCommandService::pairing_trust_grant(std::string_view mesh_id, std::string_view name,
                                              const crypto::Bytes32& key) {
  if (!started()) return Error("the LAN commands are not running");
  return grant_lan_trust_after_pairing(ctx_, mesh_id, name, key);
}

}  // namespace kst::desktop::lan
