/*
 * Writes the keyring entries, vault, settings and history that a device already in use would have.
 * prepare_synced_device() has to run first, since prepare_device_history() reads back the vault
 * key it stored and seals clips with it. The two share nothing in memory, only the Secret Service
 * and the folders, so both need the same home, config and data paths. Each returns at its first
 * failure with the name of the step, and leaves in place what earlier steps wrote.
 */
#include "tests/support/prepared_device.hpp"

#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/sqlite/connection.hpp"
#include "core/testing/manual_clock.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/membership.hpp"
#include "core/vault/sync_folder.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/hardware_key_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"

namespace kst::test {

namespace {

// A hardware platform whose provider fails each time it is opened, which leaves the software path
// as the one to use.
std::shared_ptr<platform::MemoryHardwareKeyPlatform> no_hardware_key() {
  auto hw = std::make_shared<platform::MemoryHardwareKeyPlatform>();
  hw->set_faults({.open_provider = platform::AlwaysFails{}});
  return hw;
}

}  // namespace

// Members are built in the order the class declares them, and each is handed to a later one:
// hardware_ to guard_, guard_ and the address of identity_ to keys_. Reordering the declarations
// would pass on objects that are not yet built.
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
  // The vault is made from the device's public key alone; the new vault key comes back beside it
  // and goes to the keyring below.
  auto created = vault::vault_create_v3(vault::device_public_key(*secret), "this desk", system_clock());
  if (!created.ok()) return "vault: " + created.error().to_string();
  std::filesystem::create_directories(sync_root);
  auto folder = vault::sync_folder_open(sync_root);
  if (!folder.ok()) return "sync folder: " + folder.error().to_string();
  // The vault is written before its key is cached, so a failed write leaves no key in the keyring
  // for a vault that is not in the folder.
  if (auto st = vault::vault_write_create_only_local(*folder, created->vault); !st.ok())
    return "vault write: " + st.error().to_string();
  if (auto st = keys.store_vault_key(created->key); !st.ok()) return "vault key: " + st.error().to_string();

  // These stand in for the user's own folders, so the settings are opened under the paths the
  // caller gave.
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

std::string prepare_device_history(const std::filesystem::path& home, const std::filesystem::path& config_dir,
                                   const std::filesystem::path& data_dir, std::size_t count) {
  auto store = platform::make_secret_service_credential_store();
  SoftwareDeviceKeys device(*store, home / "hardware-probe");
  auto key = device.keys().load_vault_key();
  if (!key.ok()) return "vault key: " + key.error().to_string();
  // A read can succeed and still find no key, which is a separate case from the error above;
  // sealing below dereferences the key.
  if (!key.value()) return "vault key: none cached";
  auto folders = platform::make_memory_known_folders({.home = home, .config = config_dir, .data = data_dir});
  auto settings = desktop::settings::SettingsStore::open(*folders);
  if (!settings.ok()) return "settings: " + settings.error().to_string();
  // The id from the settings goes into both the clip names and the sealed headers, so the clips
  // count as this device's own.
  const std::string device_id = (*settings)->snapshot()->device_id;
  auto changed = (*settings)->change([&](desktop::settings::AppConfig& c) { c.history_limit = count; });
  if (!changed.ok()) return "settings: " + changed.error().to_string();

  std::filesystem::create_directories(data_dir);
  auto history = history::open_history_db(data_dir / "history.db", std::make_shared<history::HistoryFileState>(),
                                          history::HistoryOpenRole::kSyncLoop);
  if (!history.ok()) return "history.db: " + history.error().to_string();
  // One transaction spans the whole loop, so SQLite commits once instead of once for each clip.
  auto tx = sqlite::Transaction::begin(history->db);
  if (!tx.ok()) return "history.db: " + tx.error().to_string();
  // Starting `count` milliseconds back gives each clip its own time, none in the future: with 3
  // clips at 1000 the times are 997, 998 and 999.
  const auto first_ms = static_cast<std::uint64_t>(system_clock().wall_ms()) - count;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t ts = first_ms + i;
    // The number makes each text different, and the padding brings it to at least 200 bytes: clip
    // 0 starts with 21, and five phrases of 44 make 241.
    std::string text = "Clip " + std::to_string(i) + " of this desk: ";
    while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
    auto name = format::clip_capture_new(ts, device_id);
    if (!name.ok()) return "clip name: " + name.error().to_string();
    // A clock fixed at the clip's own time, so sealing does not see the present moment for a clip
    // dated earlier.
    const ManualClock at(static_cast<std::int64_t>(ts));
    auto raw =
        format::clip_file_seal_new(crypto::key_view(*key.value()), {device_id, ts, i + 1, "text/plain", false, 0},
                                   ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), at);
    if (!raw.ok()) return "seal: " + raw.error().to_string();
    history::history_insert_clip(*history, format::clip_file_name_build(*name), static_cast<std::int64_t>(ts), *raw,
                                 false, false);
  }
  if (auto st = tx->commit(); !st.ok()) return "history.db: " + st.error().to_string();
  return {};
}

}  // namespace kst::test
