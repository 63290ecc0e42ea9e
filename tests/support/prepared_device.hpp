#pragma once
// A device that was set up before, as the real program finds it at launch: its identity and the
// vault key cached in the Secret Service the process environment's DBUS_SESSION_BUS_ADDRESS names
// (through the software key path, as without a TPM), a version 3 vault with it as the only member
// in a sync folder, and settings in `config_dir` that point there (folder mode, Direct LAN off).

#include <filesystem>
#include <memory>
#include <string>

#include "desktop/keyguard/device_keys.hpp"
#include "platform/credential_store.hpp"

namespace kst::test {

// A device's keys in `store` through the software key path, as on a machine without a TPM. The
// hardware probe writes under `scratch`, never in the program's folders; nothing remembers when
// the identity was made.
class SoftwareDeviceKeys {
 public:
  SoftwareDeviceKeys(platform::CredentialStore& store, const std::filesystem::path& scratch);
  desktop::keyguard::DeviceKeys& keys() { return keys_; }

 private:
  class NoCreationTime final : public desktop::keyguard::IdentityCreatedAtRecord {
   public:
    Result<std::int64_t> load_created_at() override { return std::int64_t{0}; }
    Status save_created_at(std::int64_t) override { return ok_status(); }
  };
  NoCreationTime identity_;
  desktop::keyguard::HardwareKey hardware_;
  desktop::keyguard::Keyguard guard_;
  desktop::keyguard::DeviceKeys keys_;
};

// Empty on success, else what failed.
std::string prepare_synced_device(const std::filesystem::path& sync_root, const std::filesystem::path& home,
                                  const std::filesystem::path& config_dir, const std::filesystem::path& data_dir);

// Fills a prepared device's history.db (under `data_dir`) with `count` texts of its own, one a
// millisecond up to now, each sealed under the vault key its keyring holds as its sync loop seals
// a capture, and sets the history limit to hold them all: the history a start-up then seeds.
// Empty on success, else what failed.
std::string prepare_device_history(const std::filesystem::path& home, const std::filesystem::path& config_dir,
                                   const std::filesystem::path& data_dir, std::size_t count);

}  // namespace kst::test
