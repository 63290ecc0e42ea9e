#include "desktop/input_sharing/input_sharing_service.hpp"

#include "core/lan/input_sharing.hpp"
#include "desktop/input_sharing/input_sharing_commands.hpp"

namespace kst::desktop::input_sharing {

Status InputSharingService::start(service::ServiceContext& context) {
  (void)context;
  return {};
}

std::vector<commands::CommandEntry> InputSharingService::commands() { return control_command_entries(); }

std::vector<service::LanRoute> InputSharingService::lan_routes() {
  return {
      {"displays", [](::kst::lan::Session& s, ::kst::mesh::MeshState&) { return ::kst::lan::lan_serve_displays(s); }},
      {"control_grant",
       [](::kst::lan::Session& s, ::kst::mesh::MeshState&) { return ::kst::lan::lan_serve_control_grant(s); }}};
}

}  // namespace kst::desktop::input_sharing
