/*
 * Keeps the start-at-login state in plain fields that a test sets and reads directly.
 */
#include "platform/memory/autostart_memory.hpp"

#include "platform/platform_error.hpp"

namespace kst::platform {

Status MemoryAutostart::enable() {
  // Checked first, so its text wins when both faults are set; a refused call leaves enabled and
  // changes untouched.
  if (fail) return platform_error(PlatformFault::kRefused, *fail);
  if (fail_enable) return platform_error(PlatformFault::kRefused, *fail_enable);
  enabled = true;
  ++changes;
  return {};
}

Status MemoryAutostart::disable() {
  if (fail) return platform_error(PlatformFault::kRefused, *fail);
  enabled = false;
  ++changes;
  return {};
}

Result<bool> MemoryAutostart::is_enabled() {
  if (fail) return platform_error(PlatformFault::kRefused, *fail);
  return enabled;
}

}  // namespace kst::platform
