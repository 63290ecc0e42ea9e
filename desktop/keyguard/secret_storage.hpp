#pragma once
// The program's secret storage, put together once at start-up: the credential store, the hardware
// key (probed on first use) and the keyguard over both.

#include <memory>
#include <string>

#include "desktop/keyguard/keyguard.hpp"
#include "platform/credential_store.hpp"
#include "platform/hardware_key.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::keyguard {

struct SecretStorage {
  std::unique_ptr<platform::CredentialStore> store;
  std::unique_ptr<platform::HardwareKey> hardware;
  std::unique_ptr<Keyguard> keyguard;  // refers to the two above
};

// The Secret Service and the TPM behind `tcti`. The device key's blob lives in "<state>/keyguard"
// and the probe markers in "<state>", both outside the data folder, so a device reset keeps the
// key as it keeps any hardware key. Without a state folder the probe reports the folder as not
// writable and secrets stay plain.
SecretStorage make_linux_secret_storage(const platform::KnownFolders& folders, std::string tcti = "device:/dev/tpmrm0");

}  // namespace kst::desktop::keyguard
