/*
 * Keeps accelerators and their handlers in a map, and press() stands in for the key press by
 * running the handler on the caller's thread.
 */
#include "platform/memory/global_hotkey_memory.hpp"

#include "platform/platform_error.hpp"

namespace kst::platform {

Status MemoryGlobalHotkey::register_accelerator(std::string_view accel, std::function<void()> on_press) {
  KST_TRY_STATUS(accelerator_check(accel));
  if (taken.count(std::string(accel)) != 0)
    return platform_error(PlatformFault::kRefused, "the shortcut is already registered by another program");
  // Registering the same text again replaces its handler and succeeds.
  registered[std::string(accel)] = std::move(on_press);
  return {};
}

Status MemoryGlobalHotkey::unregister_accelerator(std::string_view accel) {
  auto it = registered.find(accel);
  if (it == registered.end()) return platform_error(PlatformFault::kInvalid, "the shortcut is not registered");
  registered.erase(it);
  return {};
}

bool MemoryGlobalHotkey::press(std::string_view accel) {
  auto it = registered.find(accel);
  if (it == registered.end()) return false;
  // Calling an empty std::function throws, so an empty handler is skipped and the press still
  // counts as delivered.
  if (it->second) it->second();
  return true;
}

}  // namespace kst::platform
