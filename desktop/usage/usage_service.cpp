#include "desktop/usage/usage_service.hpp"

#include "core/lan/single_requests.hpp"
#include "desktop/usage/lan_usage_intake.hpp"
#include "desktop/usage/usage_recording.hpp"

namespace kst::desktop::usage {

Status UsageService::start(service::ServiceContext& context) {
  clock_ = context.clock;
  return {};
}

void UsageService::record(std::string_view category, std::string_view transport, std::string_view direction,
                          std::uint64_t bytes) {
  if (store_ && clock_) usage_record(*store_, category, transport, direction, bytes, clock_->wall_ms() / 1000);
}

std::vector<service::LanRoute> UsageService::lan_routes() {
  ::kst::lan::UsageRowsSink keep;
  if (store_)
    keep = [store = store_](std::string_view peer, ByteView rows) { usage_ingest_peer_rows(*store, peer, rows); };
  return {{"usage", [keep = std::move(keep)](::kst::lan::Session& session, ::kst::mesh::MeshState&) {
             return ::kst::lan::lan_serve_usage(session, keep);
           }}};
}

}  // namespace kst::desktop::usage
