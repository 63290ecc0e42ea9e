#include "desktop/lan/lan_command_service.hpp"

#include "desktop/sync/sync_service.hpp"

namespace kst::desktop::lan {

Status LanCommandService::start(service::ServiceContext& context) {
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
    ctx_.runtime = [e = *engine] { return e->lan_runtime(); };
    ctx_.poll_now = [e = *engine] { (void)e->poll_now(); };
  }
  return {};
}

std::vector<commands::CommandEntry> LanCommandService::commands() {
  if (!peer_book_) return {};
  return lan_command_entries(ctx_);
}

}  // namespace kst::desktop::lan
