#pragma once
// The input-sharing commands. The feature is not available in this program: each command decodes
// its arguments and answers a fixed value that says so (an unavailable status, no devices, an
// empty workspace), and the four that would change something (switch it on, grant a device, start,
// place the displays) fail with "control unavailable", so a page never shows a change that did not
// happen. Nothing is read or kept.

#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/control/control_records.hpp"

namespace kst::desktop::input_sharing {

std::vector<commands::CommandEntry> control_command_entries();

}  // namespace kst::desktop::input_sharing
