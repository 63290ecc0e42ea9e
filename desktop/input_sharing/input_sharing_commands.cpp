#include "desktop/input_sharing/input_sharing_commands.hpp"

#include <optional>
#include <string>

namespace kst::desktop::input_sharing {

// The argument records, keyed as the pages send them.
struct ControlEnabledArgs {
  bool enabled = false;
};
inline json::RecordSpec kst_record(const ControlEnabledArgs*) {
  return json::record("ControlEnabledArgs", json::field("enabled", &ControlEnabledArgs::enabled));
}
struct ControlGrantArgs {
  std::string device_pub;
  bool enabled = false;
};
inline json::RecordSpec kst_record(const ControlGrantArgs*) {
  return json::record("ControlGrantArgs", json::field("devicePub", &ControlGrantArgs::device_pub),
                      json::field("enabled", &ControlGrantArgs::enabled));
}
struct ControlStartArgs {
  std::optional<std::string> device_pub;
  std::optional<std::string> mesh_id;
};
inline json::RecordSpec kst_record(const ControlStartArgs*) {
  return json::record("ControlStartArgs", json::field("devicePub", &ControlStartArgs::device_pub),
                      json::field("meshId", &ControlStartArgs::mesh_id));
}
struct ControlWorkspaceArgs {
  control::WorkspaceInput workspace;
};
inline json::RecordSpec kst_record(const ControlWorkspaceArgs*) {
  return json::record("ControlWorkspaceArgs", json::field("workspace", &ControlWorkspaceArgs::workspace));
}
struct ControlRoleArgs {
  std::string role;
};
inline json::RecordSpec kst_record(const ControlRoleArgs*) {
  return json::record("ControlRoleArgs", json::field("role", &ControlRoleArgs::role));
}

std::vector<commands::CommandEntry> control_command_entries() {
  using control::ControlStatus;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  auto status = [](const auto&) -> commands::CmdResult<ControlStatus> { return control::control_status_unavailable(); };
  auto unavailable = [](const auto&) -> commands::CmdResult<ControlStatus> {
    return commands::command_error_from_message("control unavailable");
  };
  std::vector<commands::CommandEntry> t;
  t.push_back(commands::command_entry<commands::CommandNoArgs>("control_status", kSync, status));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "control_metrics", kSync, [](const commands::CommandNoArgs&) { return commands::cmd_ok(); }));
  t.push_back(commands::command_entry<ControlEnabledArgs>("control_set_enabled", kSync, unavailable));
  t.push_back(
      commands::command_entry<commands::CommandNoArgs>("control_devices", kSync, [](const commands::CommandNoArgs&) {
        return commands::CmdResult<std::vector<control::ControlDevice>>(std::vector<control::ControlDevice>{});
      }));
  t.push_back(commands::command_entry<ControlGrantArgs>("control_set_grant", kSync, unavailable));
  t.push_back(commands::command_entry<ControlStartArgs>("control_start_with", kSync, unavailable));
  t.push_back(commands::command_entry<commands::CommandNoArgs>("control_stop", kSync, status));
  t.push_back(commands::command_entry<commands::CommandNoArgs>("control_release", kSync, status));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "control_workspace_get", kSync, [](const commands::CommandNoArgs&) {
        return commands::CmdResult<control::WorkspaceView>(control::control_workspace_unavailable());
      }));
  t.push_back(
      commands::command_entry<ControlWorkspaceArgs>("control_workspace_set", kSync, [](const ControlWorkspaceArgs&) {
        return commands::CmdResult<control::WorkspaceView>(commands::command_error_from_message("control unavailable"));
      }));
  t.push_back(commands::command_entry<commands::CommandNoArgs>(
      "control_local_displays", kSync, [](const commands::CommandNoArgs&) {
        return commands::CmdResult<std::vector<control::LocalDisplay>>(std::vector<control::LocalDisplay>{});
      }));
  t.push_back(commands::command_entry<ControlRoleArgs>("control_request_permission", kSync, [](const ControlRoleArgs&) {
    return commands::CmdResult<control::ControlPermissions>(control::control_permissions_unavailable());
  }));
  return t;
}

}  // namespace kst::desktop::input_sharing
