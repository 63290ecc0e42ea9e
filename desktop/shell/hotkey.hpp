#pragma once
// The global hotkey that opens the clip picker from anywhere.

#include <string_view>

#include "core/base/result.hpp"
#include "desktop/shell/app_handle.hpp"

namespace kst::desktop::shell {

// Registers `accel` (settings syntax, "CmdOrCtrl+Shift+V") so that a press shows or hides the
// picker; a handle without a hotkey answers `platform::hotkeys_unavailable`.
Status hotkey_register(AppHandle& handle, std::string_view accel);

// The picker: hidden when it is visible, otherwise opened (made if missing), shown and focused.
void show_picker_window(AppHandle& handle);

}  // namespace kst::desktop::shell
