/*
 * Opens the keyring on a given session bus, lends it and the device's keys to a callback, and
 * hands back the callback's text. Minting an identity is one such callback: it loads the device
 * secret, derives the public key and carries its raw bytes out in the string.
 */
#include "tests/support/device_keyring.hpp"

#include <algorithm>
#include <memory>

#include "core/vault/key_wrap.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/secret_service_fixture.hpp"

namespace kst::test {

std::optional<std::string> with_device_keys(
    const std::string& bus, const std::filesystem::path& probe,
    const std::function<std::optional<std::string>(platform::CredentialStore&, desktop::keyguard::DeviceKeys&)>& body) {
  std::optional<std::string> out;
  {
    const ScopedEnv on_bus("DBUS_SESSION_BUS_ADDRESS", bus);
    const ScopedEnv no_display("DISPLAY", std::nullopt);  // a locked keyring never prompts
    const std::shared_ptr<void> shared = hold_session_bus(bus);
    if (!shared) return std::nullopt;
    auto store = platform::make_secret_service_credential_store();
    SoftwareDeviceKeys device(*store, probe);
    out = body(*store, device.keys());
  }
  // Comes after the block, when the store, the device keys and the shared hold have been
  // destroyed.
  session_bus_connection_let_go();
  return out;
}

std::optional<vault::PublicKey> mint_device_identity(const std::string& bus, const std::filesystem::path& probe) {
  auto pub = with_device_keys(bus, probe, [](platform::CredentialStore&, desktop::keyguard::DeviceKeys& keys) {
    auto secret = keys.load_vault_device_key();
    if (!secret.ok()) return std::optional<std::string>();
    const auto p = vault::device_public_key(*secret);
    return std::optional<std::string>(std::string(p.begin(), p.end()));
  });
  // This length check also keeps the copy below within the bounds of p.
  if (!pub || pub->size() != vault::PublicKey{}.size()) return std::nullopt;
  vault::PublicKey p{};
  std::copy(pub->begin(), pub->end(), p.begin());
  return p;
}

}  // namespace kst::test
