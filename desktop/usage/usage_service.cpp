#include "desktop/usage/usage_service.hpp"

#include "core/lan/single_requests.hpp"
#include "desktop/usage/lan_usage_intake.hpp"

namespace kst::desktop::usage {

Status UsageService::start(service::ServiceContext& context) {
  (void)context;
  return {};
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
