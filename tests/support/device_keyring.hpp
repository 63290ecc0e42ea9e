#pragma once
// A device's keys in its own Secret Service, for tests that prepare real program instances. libsecret
// talks over the process's one shared session bus, so each device's keyring is reached from a forked
// child of its own, before this process has touched GLib.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/vault/membership.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "platform/credential_store.hpp"

namespace kst::test {

// `body` runs in a child with the keyring on `bus` and the device's keys (the hardware probe writes
// under `probe`); what it returns comes back through a pipe (nullopt when it failed).
std::optional<std::string> with_device_keys(
    const std::string& bus, const std::filesystem::path& probe,
    const std::function<std::optional<std::string>(platform::CredentialStore&, desktop::keyguard::DeviceKeys&)>& body);

// The device's identity, minted in the keyring on `bus`: its public key.
std::optional<vault::PublicKey> mint_device_identity(const std::string& bus, const std::filesystem::path& probe);

}  // namespace kst::test
