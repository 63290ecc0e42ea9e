#include "desktop/sync/location_switch.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/history/history_db.hpp"
#include "core/json/enum_word.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/sync/engine_values.hpp"
#include "core/sync/sync_folder_paths.hpp"
#include "core/sync/webdav_address.hpp"
#include "core/sync/webdav_blob.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "desktop/sync/backend_seed.hpp"

namespace kst::desktop::sync {

namespace {

Error switch_probe_failed(const Error& e) {
  log_line("sync-mode switch aborted, new backend probe failed: " + e.to_string());
  return Error(fmt::format("Could not reach the new sync backend; nothing was changed. ({})", e.to_string()));
}

}  // namespace

WebdavSettingsInput::~WebdavSettingsInput() { secure_wipe(password); }

Status webdav_settings_apply(settings::AppConfig& record, platform::CredentialStore& credentials, std::string_view url,
                             std::string_view user, std::string_view password) {
  const std::string trimmed(settings::trim_unicode_space(url));
  KST_TRY_STATUS(kst::sync::webdav_settings_url_check(trimmed));
  if (Status st = webdav_password_write(credentials, password); !st) return Error(st.error().to_string());
  record.webdav_url = trimmed;
  record.webdav_user = std::string(settings::trim_unicode_space(user));
  return {};
}

Status switch_sync_location(SyncEngineHost& host, std::string_view mode,
                            const std::optional<WebdavSettingsInput>& webdav,
                            const std::optional<std::filesystem::path>& new_sync_root, std::uint64_t switch_time_ms,
                            const std::optional<std::string>& origin) {
  const auto method = json::enum_from_word<kst::sync::SyncMode>(mode);
  if (!method) return Error(fmt::format("unknown sync method '{}'", mode));  // 1
  EngineDeps& deps = host.deps();
  std::lock_guard switching(host.switch_lock());  // 2
  settings::AppConfig copy = deps.settings.copy();

  std::optional<kst::vault::VaultFileV3> old_vault;  // 3
  if (auto old_backend = sync_backend_from_config_prepared(copy, deps.backend))
    if (auto v = kst::vault::vault_load_v3(*old_backend.value()); v && v.value()) old_vault = std::move(*v.value());

  std::optional<std::string> pending_password;  // written to the credential store only at the commit
  struct PendingWipe {
    std::optional<std::string>& p;
    ~PendingWipe() {
      if (p) secure_wipe(*p);
    }
  } pending_wipe{pending_password};

  if (*method == kst::sync::SyncMode::kWebdav) {  // 4
    if (!webdav) {
      if (copy.webdav_url.empty()) return Error(std::string(kst::sync::kWebdavUrlRequired));
    } else {
      const std::string url(settings::trim_unicode_space(webdav->url));
      const std::string user(settings::trim_unicode_space(webdav->user));
      // The address is checked before anything is sent to it.
      KST_TRY_STATUS(kst::sync::webdav_settings_url_check(url));
      auto reached = storage::webdav_ensure_collections(url, user, webdav->password, deps.backend.http);
      if (!reached) return switch_probe_failed(reached.error());
      copy.webdav_url = url;
      copy.webdav_user = user;
      pending_password = webdav->password;
    }
  } else if (*method == kst::sync::SyncMode::kLanOnly) {
    auto dir = settings::local_sync_dir(deps.folders);
    if (!dir) return Error("could not determine the app data directory for LAN-only sync");
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return Error(ec.message());
    copy.sync_root = *dir;
  } else {
    if (new_sync_root) {
      auto data = deps.folders.data_dir();
      if (!data) return Error("Could not determine Kestralon's local data directory.");
      if (kst::sync::sync_folder_overlaps_data_dir(*data, *new_sync_root))
        return Error(std::string(kst::sync::kReservedFolderText));
      copy.sync_root = *new_sync_root;
    }
    if (!copy.sync_root) return Error("Choose a sync folder first.");
  }
  copy.sync_mode = std::string(mode);  // 5

  auto probe = pending_password ? sync_backend_from_config_prepared(copy, deps.backend, *pending_password)  // 6
                                : sync_backend_from_config_prepared(copy, deps.backend);
  if (!probe) return switch_probe_failed(probe.error());
  BackendPtr new_backend = std::move(probe).value();

  if (old_vault) {  // 7
    auto there = kst::vault::vault_load_v3(*new_backend);
    if (there && !there.value()) {
      if (Status st = kst::vault::vault_write_create_only(*new_backend, *old_vault); !st)
        return Error(
            fmt::format("Could not copy the Kestralon setup to the new sync location; nothing was changed. ({})",
                        st.error().to_string()));
      log_line("migrated vault.json into the new sync backend");
      auto key = deps.device_keys.load_vault_key();
      auto secret = deps.device_keys.load_vault_device_key();
      auto config_dir = deps.folders.config_dir();
      if (key && key.value() && secret && config_dir)
        (void)kst::vault::vault_backup_save(*config_dir, *old_vault, *key.value(), secret.value());
    }
  }

  if (pending_password) {  // 8: the commit
    if (Status st = webdav_password_write(deps.backend.credentials, *pending_password); !st)
      return Error(st.error().to_string());
  }
  Status saved = deps.settings.change([&](settings::AppConfig& live) {
    live.sync_mode = copy.sync_mode;
    live.sync_root = copy.sync_root;
    live.webdav_url = copy.webdav_url;
    live.webdav_user = copy.webdav_user;
  });
  if (!saved) return Error(saved.error().to_string());
  host.switch_time()->store(switch_time_ms);  // 9

  host.stop_sync_engine();                  // 10
  auto started = host.start_sync_engine();  // 11
  if (!started) {
    log_line("error: engine restart after sync-mode switch: " + started.error().to_string());
    return Error(started.error().to_string());
  }
  if (!started.value()) {
    log_fmt("sync mode set to {}; engine not started yet (setup incomplete)", mode);
    return {};
  }

  {  // 12: the new location starts with the recent clips
    const settings::AppConfig now = deps.settings.copy();
    auto seed_backend = sync_backend_from_config_prepared(now, deps.backend);
    auto data = deps.folders.data_dir();
    // The seed leaves out what the history withholds from other devices.
    auto seed_names = deps.history_file ? deps.history_file : std::make_shared<kst::history::HistoryFileState>();
    if (!seed_backend) {
      log_line("error: seed skipped, could not open new backend: " + seed_backend.error().to_string());
    } else if (!data) {
      log_line("seed skipped: history db unavailable");
    } else if (auto db = kst::history::open_history_db(*data / "history.db", seed_names); !db) {
      log_line("seed skipped: history db unavailable");
    } else {
      seed_new_backend(*seed_backend.value(), db.value(), now.history_limit);
    }
  }
  log_fmt("sync method switched to {}", mode);  // 13

  std::optional<std::string> sealed;  // 14
  const bool lan_running = host.lan_runtime() != nullptr;
  if (*method == kst::sync::SyncMode::kWebdav && lan_running) {
    auto password = webdav_password_read(deps.backend.credentials);
    auto key = deps.device_keys.load_vault_key();
    if (password && password.value() && key && key.value()) {
      const settings::AppConfig now = deps.settings.copy();
      storage::WebdavSecrets secrets(now.webdav_url, now.webdav_user, *password.value());
      secure_wipe(*password.value());
      auto blob = kst::sync::webdav_seal_secrets(crypto::key_view(*key.value()), secrets);
      if (blob)
        sealed = std::move(blob).value();
      else
        log_line("warn: could not seal webdav credentials for mesh propagation: " + blob.error().to_string());
    } else {
      log_line("warn: webdav credentials or vault key unavailable; mode switch will not propagate over the mesh");
    }
  }
  if (auto lan = host.lan_runtime(); lan && (*method != kst::sync::SyncMode::kWebdav || sealed))  // 15
    lan->publish_mode(ModeEvent{std::string(mode), sealed, switch_time_ms});

  if (deps.notifier) {  // 16
    const auto label = kst::sync::sync_mode_label(mode);
    deps.notifier("Kestralon", origin ? fmt::format("Sync method: {} (switched by {})", label, *origin)
                                      : fmt::format("Sync method: {}", label));
  }
  return {};
}

}  // namespace kst::desktop::sync
