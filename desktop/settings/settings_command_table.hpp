#pragma once
// The settings commands' entries of the command table: get_status and the fifteen commands that
// change config.json, each with its argument record (the keys the pages send), its body and its
// result. The handlers take the settings runtime (and get_status the status source) from the
// application's registered values.

#include <vector>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::settings {

std::vector<commands::CommandEntry> settings_command_entries();

}  // namespace kst::desktop::settings
