#pragma once
// A scripted local network for the set-up probes: what each service type's browse reports, in
// order, each at its time from the start of the browse, and the devices that answer the vault
// probe. Nothing waits: an event at or past the deadline is simply not reported.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/pairing/lan_setup_services.hpp"

namespace kst::test {

class MemoryLanSetupServices final : public desktop::pairing::LanSetupServices {
 public:
  struct Event {
    std::chrono::nanoseconds at{0};
    desktop::pairing::LanServiceSeen seen;
  };
  struct VaultDevice {
    std::chrono::nanoseconds at{0};
    std::optional<desktop::pairing::LanVaultHint> answer;  // none: the device does not answer
  };
  struct Call {
    std::string service_type;
    std::chrono::nanoseconds deadline{0};
    std::size_t reported = 0;  // events handed to the visitor
  };

  // Set up before the first call.
  std::map<std::string, std::vector<Event>, std::less<>> network;
  std::vector<VaultDevice> vault_devices;
  bool can_start = true;
  std::optional<std::string> break_off;  // every call fails with this text

  Result<bool> browse(std::string_view service_type, std::chrono::nanoseconds deadline,
                      const desktop::pairing::LanServiceVisitor& seen) override;
  Result<std::optional<desktop::pairing::LanVaultHint>> lan_vault_probe_browse(
      std::chrono::nanoseconds deadline) override;

  std::vector<Call> calls() const;

 private:
  mutable std::mutex m_;
  std::vector<Call> calls_;
};

}  // namespace kst::test
