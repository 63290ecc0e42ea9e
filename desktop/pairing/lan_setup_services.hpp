#pragma once
// What the set-up screens ask of the local network before this device has a vault: a multicast
// DNS browse of one service type with a deadline, and the probe that asks a found device for its
// vault. The program answers them over its multicast-DNS responder; without one it holds the
// unavailable one, which can start no browse, and tests hand in a scripted one.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/mdns.hpp"

namespace kst::desktop::pairing {

// Announced only by devices that have a vault.
inline constexpr std::string_view kLanMeshServiceType = "_kestralon._tcp.local.";
// Announced by a device while it waits for set-up.
inline constexpr std::string_view kSetupWaitingServiceType = "_kestralon-setup._tcp.local.";

// One service a browse reports: first when it is found (its name only), again when it is
// resolved (with its TXT properties).
struct LanServiceSeen {
  std::string full_name;  // "<instance>.<service type>"
  bool resolved = false;
  std::map<std::string, std::string> txt;  // keys in lower case, the first of a repeated key kept
  friend bool operator==(const LanServiceSeen&, const LanServiceSeen&) = default;
};

// What a device with a vault answered about it.
struct LanVaultHint {
  std::string vault_id;
  std::string display_hint;  // the first eight characters of the id, upper-cased
  std::string device_name;   // the announcing device's name, trimmed and shortened
  friend bool operator==(const LanVaultHint&, const LanVaultHint&) = default;
};

// This device's own "waiting for set-up" announcement while it runs.
struct SetupWaitingAnnouncement {
  std::string full_name;  // the announcement's full service name
  // What keeps it on the network; dropping them withdraws it (empty in tests that only name it).
  // The responder is declared first so that it goes last: the registration withdraws itself
  // through it.
  std::shared_ptr<platform::MdnsResponder> responder;
  std::shared_ptr<platform::MdnsHandle> registration;
};

// Answers true to end the browse early.
using LanServiceVisitor = std::function<bool(const LanServiceSeen&)>;

// Each call runs its own browse, on the calling (blocking) thread, and stops it before it returns.
// A browse that cannot be started is not a failure; an error means the call broke off before its
// end, and the callers report it as a job that did not complete.
class LanSetupServices {
 public:
  virtual ~LanSetupServices() = default;
  // Browses `service_type` and hands each event to `seen` until it answers true or `deadline`
  // (from the start of the browse) has passed; the clock is read only between events. False
  // when no browse could be started.
  virtual Result<bool> browse(std::string_view service_type, std::chrono::nanoseconds deadline,
                              const LanServiceVisitor& seen) = 0;
  // Browses the mesh service for a device that has a vault: the first resolved announcement with
  // an id, with the name it gives (nothing about the vault is handed out before authentication),
  // or none when the deadline passes first or no browse could be started.
  virtual Result<std::optional<LanVaultHint>> lan_vault_probe_browse(std::chrono::nanoseconds deadline) = 0;
};

// The services of a program without a LAN browser: no browse can be started.
std::shared_ptr<LanSetupServices> lan_setup_services_unavailable();

// True at the first resolved mesh service whose TXT `id` is present, not empty and not `device_id`.
Result<bool> lan_setup_present_browse(LanSetupServices& services, std::string_view device_id,
                                      std::chrono::nanoseconds deadline);
// True at the first found waiting service whose full name is not empty and not `own_full_name`;
// it need not be resolved.
Result<bool> setup_waiting_present_browse(LanSetupServices& services, std::string_view own_full_name,
                                          std::chrono::nanoseconds deadline);

}  // namespace kst::desktop::pairing
