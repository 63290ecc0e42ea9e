#pragma once
// The operating system's credential store: small secret texts addressed by (service, entry name).
// An operation opens the entry first, then reads, writes or removes it. A read tells "no such
// entry" (nullopt) apart from a store that cannot answer (a failure), so a caller never mistakes
// an unreachable or locked store for a missing secret. Failures carry a `PlatformFault`. The
// in-memory store for tests is in platform/memory (the testing library).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/platform_error.hpp"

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
  // Fails (kInvalid) when the pair is not acceptable to the store (see credential_name_acceptable).
  virtual Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service, std::string_view name) = 0;
  // Makes what the first call would make before it (a link to the service), so that a start-up
  // waits for it in parallel with its other work. Any thread; a failure is left to that call.
  virtual void connect_ahead() {}
};

// Longest entry or service name the stores accept.
inline constexpr std::size_t kCredentialNameMax = 256;

// The rules every implementation keeps, so a test double accepts exactly what the real store
// does: names are 1 to kCredentialNameMax bytes of UTF-8 text without NUL (an attribute of the
// Secret Service is a C string), stored texts are UTF-8.
bool credential_name_acceptable(std::string_view name);
bool credential_text_acceptable(std::string_view text);
// Both names acceptable, else a kInvalid failure "invalid credential name".
Status credential_check_names(std::string_view service, std::string_view name);

// The Secret Service of the desktop session (on the bus that DBUS_SESSION_BUS_ADDRESS names, or
// the session's default). Items carry the attributes service and account and the label
// "<name>.<service>"; they are written to the default collection. The store keeps one connection
// to the service for all its entries while it lives (and reconnects after a failure); a session
// bus that goes away fails the calls, it never ends the process.
std::unique_ptr<CredentialStore> make_secret_service_credential_store();

}  // namespace kst::platform
