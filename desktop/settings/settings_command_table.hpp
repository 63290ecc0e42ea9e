#pragma once
// The settings commands' entries of the command table: get_status and the fifteen commands that
// change config.json, each with its argument record (the keys the pages send), its body and its
// result. The rows capture the settings runtime and the status source, which outlive the table.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/status_command.hpp"

namespace kst::desktop::settings {

std::vector<commands::CommandEntry> settings_command_entries(SettingsRuntime& runtime, StatusSource& status);

}  // namespace kst::desktop::settings
