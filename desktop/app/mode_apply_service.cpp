#include "desktop/app/mode_apply_service.hpp"

#include "desktop/app/mode_apply.hpp"
#include "desktop/sync/sync_service.hpp"

namespace kst::desktop::app {

Status ModeApplyService::start(service::ServiceContext& context) {
  KST_TRY(sync::SyncService * sync, context.need<sync::SyncService>("mode_apply", "sync"));
  intake_.mode_time = [time = sync->host().switch_time()] { return time ? time->load() : 0; };
  intake_.hand = mode_apply_hand(state_.lan.mode_apply);
  return {};
}

std::vector<service::LanRoute> ModeApplyService::lan_routes() {
  return {{"mode", [this](::kst::lan::Session& session, ::kst::mesh::MeshState& mesh) {
             return ::kst::lan::lan_serve_mode(session, mesh, intake_);
           }}};
}

}  // namespace kst::desktop::app
