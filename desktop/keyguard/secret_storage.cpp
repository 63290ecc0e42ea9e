/*
 * Builds the credential store and the hardware key first, then the keyguard over them.
 */
#include "desktop/keyguard/secret_storage.hpp"

namespace kst::desktop::keyguard {

SecretStorage make_linux_secret_storage(const platform::KnownFolders& folders, std::string tcti) {
  const auto state = folders.state_dir();
  SecretStorage s;
  s.store = platform::make_secret_service_credential_store();
  std::shared_ptr<platform::HardwareKeyPlatform> tpm = platform::make_tpm_hardware_key_platform(
      {std::move(tcti), state ? *state / "keyguard" : std::filesystem::path()});
  s.hardware = std::make_unique<platform::HardwareKey>(std::move(tpm), state);
  // The keyguard refers to the objects behind the two pointers, not to the pointers, so it stays
  // valid when s is moved.
  s.keyguard = std::make_unique<Keyguard>(*s.store, *s.hardware);
  return s;
}

}  // namespace kst::desktop::keyguard
