#pragma once
// The set-up screens' looks at the local network before a vault exists here, so that a second
// vault is not created beside one that already works: a device that has a vault, a configured
// device besides this one, another device waiting for set-up. Each call runs its own browse on
// the blocking pool, for about its deadline, and remembers nothing.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/guarded.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/pairing/lan_setup_services.hpp"
#include "desktop/pairing/pairing_payloads.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::pairing {

// Measured from the start of each browse.
struct LanProbeDeadlines {
  std::chrono::nanoseconds probe_lan_vault{std::chrono::milliseconds(1500)};
  std::chrono::nanoseconds lan_setup_present{std::chrono::milliseconds(2500)};
  std::chrono::nanoseconds setup_waiting_present{std::chrono::milliseconds(2500)};
};

// The application state's parts the probes read; each lock is held only while a value is copied.
struct LanProbeContext {
  settings::SettingsStore& settings;
  Guarded<std::shared_ptr<LanSetupServices>>& services;  // empty or poisoned: no browse
  Guarded<std::optional<SetupWaitingAnnouncement>>& setup_waiting_slot;
  LanProbeDeadlines deadlines;
};

// The first device with a vault that answered, or none.
commands::CmdResult<std::optional<JoinBundleInfo>> probe_lan_vault(LanProbeContext& ctx);
// Whether a configured device other than this one announces the mesh service.
commands::CmdResult<bool> lan_setup_present(LanProbeContext& ctx);
// Whether another device waiting for set-up announces itself; false at once while this device
// does not announce itself as waiting.
commands::CmdResult<bool> setup_waiting_present(LanProbeContext& ctx);

// The rows capture the context, which must outlive the table.
std::vector<commands::CommandEntry> lan_probe_command_entries(LanProbeContext& context);

}  // namespace kst::desktop::pairing
