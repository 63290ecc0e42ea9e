#pragma once
// The operating system's credential store: small secret texts addressed by (service, entry name).
// An operation opens the entry first, then reads, writes or removes it. A read tells "no such
// entry" (nullopt) apart from a store that cannot answer (a failure), so a caller never mistakes
// an unreachable or locked store for a missing secret.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"

namespace kst::platform {

// The service every entry of this program lives under.
inline constexpr std::string_view kCredentialService = "kestralon";

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The stored text, or nullopt when the entry does not exist.
  virtual Result<std::optional<std::string>> get() = 0;
  // Creates or replaces the entry.
  virtual Status set(std::string_view text) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual Status remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Fails when the pair is not acceptable to the store (an empty or over-long name).
  virtual Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service, std::string_view name) = 0;
};

// Longest entry or service name the stores accept.
inline constexpr std::size_t kCredentialNameMax = 256;

// The Secret Service of the desktop session (on the bus that DBUS_SESSION_BUS_ADDRESS names, or
// the session's default). Items carry the attributes service and account and the label
// "<name>.<service>"; they are written to the default collection. The store keeps one connection
// to the service for all its entries while it lives (and reconnects after a failure); a session
// bus that goes away fails the calls, it never ends the process.
std::unique_ptr<CredentialStore> make_secret_service_credential_store();

// Failures a test can switch on in the memory store.
struct MemoryCredentialFaults {
  bool unreachable = false;              // every read, write and remove fails (as the service would)
  std::set<std::string> open_fails;      // entry names whose handle cannot be opened
  std::set<std::string> write_fails;     // entry names whose writes fail
  std::set<std::string> altered_writes;  // entry names whose writes store something else
  bool plain_reads_fail = false;         // reads of names without the "-hw" suffix fail
  bool hw_reads_fail = false;            // reads of names ending in "-hw" fail
};

// An in-memory store for tests. Thread-safe; `put`, `peek` and `erase` bypass the faults.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service, std::string_view name) override;

  void set_faults(MemoryCredentialFaults faults);
  void put(std::string_view service, std::string_view name, std::string text);
  std::optional<std::string> peek(std::string_view service, std::string_view name) const;
  void erase(std::string_view service, std::string_view name);
  // Entry names present under `service`, sorted.
  std::set<std::string> names(std::string_view service) const;

  // Used by the entry handles.
  struct Shared {
    mutable std::mutex m;
    MemoryCredentialFaults faults;
    std::map<std::pair<std::string, std::string>, std::string> entries;
  };

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kst::platform
