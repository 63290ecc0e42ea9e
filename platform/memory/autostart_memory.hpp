#pragma once
// Start-at-login in memory, for tests.

#include <optional>
#include <string>

#include "platform/autostart.hpp"

namespace kst::platform {

// In memory, for tests: `fail` makes every operation fail with that text.
class MemoryAutostart final : public Autostart {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  bool enabled = false;
  std::optional<std::string> fail;
  std::optional<std::string> fail_enable;  // only enable() fails
  int changes = 0;                         // successful enable and disable calls
};

}  // namespace kst::platform
