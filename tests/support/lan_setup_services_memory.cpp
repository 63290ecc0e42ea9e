/*
 * Replays scripted browse events and vault answers against a deadline without sleeping, and logs
 * the calls for the test to inspect. The mutex guards only that log; the script itself is read
 * unlocked.
 */
#include "tests/support/lan_setup_services_memory.hpp"

namespace kst::test {

Result<bool> MemoryLanSetupServices::browse(std::string_view service_type, std::chrono::nanoseconds deadline,
                                            const desktop::pairing::LanServiceVisitor& seen) {
  Call call{std::string(service_type), deadline, 0};
  auto record = [&] {
    std::lock_guard l(m_);
    calls_.push_back(call);
  };
  if (break_off) {
    record();
    return Error(*break_off);
  }
  if (!can_start) {
    record();
    return false;
  }
  if (auto it = network.find(service_type); it != network.end()) {
    for (const Event& e : it->second) {
      // Stops at the first late event, so each list must be in ascending time order.
      if (e.at >= deadline) break;
      ++call.reported;
      // The event that makes the visitor stop is already counted in `reported`.
      if (seen(e.seen)) break;
    }
  }
  // Logged after the visitor has run, with no lock held during its calls.
  record();
  return true;
}

Result<std::optional<desktop::pairing::LanVaultHint>> MemoryLanSetupServices::lan_vault_probe_browse(
    std::chrono::nanoseconds deadline) {
  {
    std::lock_guard l(m_);
    calls_.push_back(Call{std::string(desktop::pairing::kLanMeshServiceType), deadline, 0});
  }
  if (break_off) return Error(*break_off);
  std::optional<desktop::pairing::LanVaultHint> out;
  if (!can_start) return out;
  for (const VaultDevice& d : vault_devices) {
    if (d.at >= deadline) break;
    if (d.answer) return d.answer;
  }
  return out;
}

std::vector<MemoryLanSetupServices::Call> MemoryLanSetupServices::calls() const {
  std::lock_guard l(m_);
  return calls_;
}

}  // namespace kst::test
