#include "tests/support/prepared_device.hpp"

#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"

namespace kst::test {
namespace {

class PreparedDeviceNoIdentityRecord final : public desktop::keyguard::IdentityCreatedAtRecord {
 public:
  Result<std::int64_t> load_created_at() override { return std::int64_t{0}; }
  Status save_created_at(std::int64_t) override { return ok_status(); }
};

}  // namespace

std::string prepare_synced_device(const std::filesystem::path& sync_root, const std::filesystem::path& home,
                                  const std::filesystem::path& config_dir, const std::filesystem::path& data_dir) {
  namespace keyguard = desktop::keyguard;
  auto store = platform::make_secret_service_credential_store();
  auto hw_platform = std::make_shared<platform::MemoryHardwareKeyPlatform>();
  hw_platform->set_faults({.open_provider = platform::AlwaysFails{}});
  keyguard::HardwareKey hardware(hw_platform, home / "hardware-probe");  // scratch, not the program's
  keyguard::Keyguard guard(*store, hardware);
  PreparedDeviceNoIdentityRecord identity;
  keyguard::DeviceKeys keys(guard, keyguard::DeviceKeyHooks{&identity, {}, {}, {}}, system_clock());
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
