#include "tests/support/prepared_device.hpp"

#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"

namespace kst::test {

namespace {

std::shared_ptr<platform::MemoryHardwareKeyPlatform> no_hardware_key() {
  auto hw = std::make_shared<platform::MemoryHardwareKeyPlatform>();
  hw->set_faults({.open_provider = platform::AlwaysFails{}});
  return hw;
}

}  // namespace

SoftwareDeviceKeys::SoftwareDeviceKeys(platform::CredentialStore& store, const std::filesystem::path& scratch)
    : hardware_(no_hardware_key(), scratch),
      guard_(store, hardware_),
      keys_(guard_, desktop::keyguard::DeviceKeyHooks{&identity_, {}, {}, {}}, system_clock()) {}

std::string prepare_synced_device(const std::filesystem::path& sync_root, const std::filesystem::path& home,
                                  const std::filesystem::path& config_dir, const std::filesystem::path& data_dir) {
  auto store = platform::make_secret_service_credential_store();
  SoftwareDeviceKeys device(*store, home / "hardware-probe");  // scratch, not the program's
  auto& keys = device.keys();
  auto secret = keys.load_vault_device_key();
  if (!secret.ok()) return "device key: " + secret.error().to_string();
  auto created = vault::vault_create_v3(vault::device_public_key(*secret), "this desk", system_clock());
  if (!created.ok()) return "vault: " + created.error().to_string();
  std::filesystem::create_directories(sync_root);
  auto folder = vault::sync_folder_open(sync_root);
  if (!folder.ok()) return "sync folder: " + folder.error().to_string();
  if (auto st = vault::vault_write_create_only_local(*folder, created->vault); !st.ok())
    return "vault write: " + st.error().to_string();
  if (auto st = keys.store_vault_key(created->key); !st.ok()) return "vault key: " + st.error().to_string();

  auto folders = platform::make_memory_known_folders({.home = home, .config = config_dir, .data = data_dir});
  auto settings = desktop::settings::SettingsStore::open(*folders);
  if (!settings.ok()) return "settings: " + settings.error().to_string();
  auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) {
    c.sync_mode = "folder";
    c.sync_root = sync_root;
    c.lan_enabled = false;
  });
  if (!changed.ok()) return "settings: " + changed.error().to_string();
  return {};
}

}  // namespace kst::test
