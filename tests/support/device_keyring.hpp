#pragma once
// A device's keys in its own Secret Service, for tests that prepare real program instances. libsecret
// talks over the process's one shared session-bus connection, so each device's keyring is reached in
// turn, with the session bus variable naming its bus, and that connection let go before the next.
// (A forked child would inherit whatever connection this process held, and a GLib without its
// worker thread: after any earlier test that touched the session bus, it reached no keyring.)

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/vault/membership.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "platform/credential_store.hpp"

namespace kst::test {

// `body` runs with the keyring on `bus` and the device's keys (the hardware probe writes under
// `probe`); what it returns (nullopt when it failed).
std::optional<std::string> with_device_keys(
    const std::string& bus, const std::filesystem::path& probe,
    const std::function<std::optional<std::string>(platform::CredentialStore&, desktop::keyguard::DeviceKeys&)>& body);

// The device's identity, minted in the keyring on `bus`: its public key.
std::optional<vault::PublicKey> mint_device_identity(const std::string& bus, const std::filesystem::path& probe);

}  // namespace kst::test
