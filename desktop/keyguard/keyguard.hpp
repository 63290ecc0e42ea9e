#pragma once
// The keyguard: where this device's vault secrets live. Each secret has a plain entry (its text)
// and a "-hw" twin (its text wrapped by the hardware key, as base64 of the wrapped frame). A write
// keeps the twin alone when the hardware key works and the plain entry alone otherwise, and is
// proven by reading it back; a read takes whichever form is there, moves a plain secret into the
// twin when it can, and never claims "no secret" while an unopenable twin exists.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "platform/credential_store.hpp"
#include "platform/hardware_key.hpp"

namespace kst::desktop::keyguard {

enum class LoadedSecretKind { wrapped, plain, plain_fallback, absent };

// A loaded secret; its text is wiped when the value is released.
struct LoadedSecret {
  LoadedSecretKind kind = LoadedSecretKind::absent;
  std::string text;

  LoadedSecret() = default;
  LoadedSecret(LoadedSecretKind k, std::string t) : kind(k), text(std::move(t)) {}
  LoadedSecret(LoadedSecret&&) = default;
  LoadedSecret& operator=(LoadedSecret&&) = default;
  LoadedSecret(const LoadedSecret&) = delete;
  LoadedSecret& operator=(const LoadedSecret&) = delete;
  ~LoadedSecret();
};

// Why a twin could not be opened.
enum class TwinReason { not_base64, hardware_unavailable, unseal_failed, not_text };
std::string_view twin_reason_text(TwinReason reason);

enum class KeyStorage : int {
  not_saved = 0,
  software_only = 1,
  hardware_bound = 2,
  hardware_unavailable = 3,
  unrecognised = 4,
  unknown = 5,
};
enum class HardwareKind { tpm, enclave };

struct KeyStorageStatus {
  KeyStorage status = KeyStorage::not_saved;
  std::optional<HardwareKind> kind;  // for hardware_bound and hardware_unavailable
  friend bool operator==(const KeyStorageStatus&, const KeyStorageStatus&) = default;
};
// The words the diagnostics show for a status.
std::string_view key_storage_text(const KeyStorageStatus& status);

class Keyguard {
 public:
  Keyguard(platform::CredentialStore& store, platform::HardwareKey& hardware) : store_(store), hw_(hardware) {}

  KeyStorageStatus keyguard_entry_status(std::string_view service, std::string_view name);
  Result<LoadedSecret> keyguard_load_entry(std::string_view service, std::string_view name);
  // The secret's text, or nullopt when neither slot holds it.
  Result<std::optional<std::string>> keyguard_read_secret(std::string_view service, std::string_view name);
  Status keyguard_write_secret(std::string_view service, std::string_view name, std::string_view text);
  // Removes the twin, then the plain entry; reports nothing.
  void keychain_delete_with_hw_twin(std::string_view service, std::string_view name);

  platform::HardwareKey& hardware() { return hw_; }
  platform::CredentialStore& store() { return store_; }

 private:
  bool hardware_available() { return hw_.hardware_key_state().available; }
  // Opens a twin's base64 text with the hardware key.
  Result<std::string> open_twin(std::string_view twin_text, TwinReason& reason);
  // One write attempt up to the verification; true when the secret read back as written.
  Result<bool> write_attempt(std::string_view service, std::string_view name, std::string_view text);
  void warn_once(std::string_view name, TwinReason reason);

  platform::CredentialStore& store_;
  platform::HardwareKey& hw_;
  Guarded<std::set<std::pair<std::string, TwinReason>>> warned_;
};

}  // namespace kst::desktop::keyguard
