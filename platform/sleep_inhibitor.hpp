#pragma once
// Holding off system sleep while the program serves others (web access, shared files). A hold is
// an owned object: while it lives the computer does not suspend; dropping it lets it sleep again.
// The display may still turn off. Several holds may stand at once.

#include <atomic>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::platform {

class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks the system to block sleep for `reason` (shown by the system's inhibitor listings); fails
  // with the system's answer when it refuses or cannot be asked.
  virtual Result<std::unique_ptr<SleepHold>> hold(std::string_view reason) = 0;
};

// logind's Inhibit("sleep", "Kestralon", reason, "block") over the system bus; the hold is the
// descriptor logind returns. Without a system bus or logind every request fails.
std::unique_ptr<SleepInhibitor> make_logind_sleep_inhibitor();

}  // namespace kst::platform
