/*
 * Decides whether another device is present by running one browse and testing the reported
 * services until one matches. The two presence checks differ only in service type and predicate
 * and share browse_until. The implementation for a program without a browser starts nothing, so
 * both checks answer false through it.
 */
#include "desktop/pairing/lan_setup_services.hpp"

namespace kst::desktop::pairing {
namespace {

class LanSetupServicesUnavailable final : public LanSetupServices {
 public:
  Result<bool> browse(std::string_view, std::chrono::nanoseconds, const LanServiceVisitor&) override { return false; }
  Result<std::optional<LanVaultHint>> lan_vault_probe_browse(std::chrono::nanoseconds) override {
    return std::optional<LanVaultHint>();
  }
};

// Runs one browse until `matches` holds for an event; false when it never did.
Result<bool> browse_until(LanSetupServices& services, std::string_view service_type, std::chrono::nanoseconds deadline,
                          const std::function<bool(const LanServiceSeen&)>& matches) {
  bool found = false;
  // The assignment is also the answer: a match records true and ends the browse in one step. With
  // own id "a", resolved services "a" then "b" give false, then true.
  const LanServiceVisitor visit = [&](const LanServiceSeen& seen) { return found = matches(seen); };
  KST_TRY(const bool started, services.browse(service_type, deadline, visit));
  return started && found;
}

}  // namespace

std::shared_ptr<LanSetupServices> lan_setup_services_unavailable() {
  return std::make_shared<LanSetupServicesUnavailable>();
}

Result<bool> lan_setup_present_browse(LanSetupServices& services, std::string_view device_id,
                                      std::chrono::nanoseconds deadline) {
  return browse_until(services, kLanMeshServiceType, deadline, [device_id](const LanServiceSeen& seen) {
    if (!seen.resolved) return false;
    const auto id = seen.txt.find("id");
    return id != seen.txt.end() && !id->second.empty() && id->second != device_id;
  });
}

Result<bool> setup_waiting_present_browse(LanSetupServices& services, std::string_view own_full_name,
                                          std::chrono::nanoseconds deadline) {
  // Compared by name, since setup_waiting_start registers the waiting service without TXT
  // properties and there is no id to look at.
  return browse_until(services, kSetupWaitingServiceType, deadline, [own_full_name](const LanServiceSeen& seen) {
    return !seen.full_name.empty() && seen.full_name != own_full_name;
  });
}

}  // namespace kst::desktop::pairing
