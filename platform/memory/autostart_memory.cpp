#include "platform/autostart.hpp"

namespace kst::platform {

Status MemoryAutostart::enable() {
  if (fail) return Error(*fail);
  if (fail_enable) return Error(*fail_enable);
  enabled = true;
  ++changes;
  return {};
}

Status MemoryAutostart::disable() {
  if (fail) return Error(*fail);
  enabled = false;
  ++changes;
  return {};
}

Result<bool> MemoryAutostart::is_enabled() {
  if (fail) return Error(*fail);
  return enabled;
}

}  // namespace kst::platform
