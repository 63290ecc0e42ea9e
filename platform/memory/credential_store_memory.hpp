#pragma once
// An in-memory credential store for tests. It keeps the same rules as the real stores (names and
// texts, see credential_name_acceptable), and any operation can be made to fail through a
// predicate on the entry name.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.hpp"

namespace kst::platform {

using CredentialNamePredicate = std::function<bool(std::string_view name)>;

// True for exactly the given names.
CredentialNamePredicate credential_name_in(std::set<std::string, std::less<>> names);
// True for every name.
CredentialNamePredicate credential_any_name();

// Which calls fail, one predicate per operation (empty: never), and the kind they fail with.
struct MemoryCredentialFaults {
  CredentialNamePredicate open;
  CredentialNamePredicate get;
  CredentialNamePredicate set;
  CredentialNamePredicate remove;
  CredentialNamePredicate alter_write;  // writes of these names store something else
  PlatformFault kind = PlatformFault::kRefused;

  // The service cannot be reached: every read, write and remove fails.
  static MemoryCredentialFaults unreachable();
};

// Thread-safe; `put`, `peek` and `erase` bypass the faults.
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
