#include "desktop/sync/location_switch.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/secret.hpp"
#include "core/error/core_error.hpp"
#include "core/format/sync_method.hpp"
#include "core/history/history_db.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/sync/sync_folder_paths.hpp"
#include "core/sync/webdav_address.hpp"
#include "core/sync/webdav_blob.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/settings/unicode_space.hpp"
#include "desktop/sync/backend_seed.hpp"

namespace kst::desktop::sync {

namespace {

Error switch_probe_failed(const Error& e) {
  log_line("sync-mode switch aborted, new backend probe failed: " + e.to_string());
  // The page shows the failure's own words ("webdav: authentication failed"), not its kind.
  const CoreError* core = as_core_error(e);
  const std::string words = core && core->code == CoreErrorCode::kIo ? core->io.text : e.message();
  return Error(fmt::format("Could not reach the new sync backend; nothing was changed. ({})", words));
}

// Everything the switch has checked and will write at the commit.
struct SwitchPlan {
  format::SyncMethod method;
  settings::AppConfig config;  // the settings as they will be
  std::optional<kst::vault::VaultFileV3> old_vault;
  std::optional<std::string> password;  // a new WebDAV password, held in memory until the commit
  BackendPtr backend;                   // the new location, which has answered

  SwitchPlan(format::SyncMethod m, settings::AppConfig c) : method(m), config(std::move(c)) {}
  SwitchPlan(const SwitchPlan&) = delete;
  SwitchPlan& operator=(const SwitchPlan&) = delete;
  ~SwitchPlan() {
    if (password) secure_wipe(*password);
  }
};

// The new location's settings on the plan's copy. A new WebDAV address is checked before anything
// is sent to it, and must answer before the switch goes on.
Status switch_plan_location(EngineDeps& deps, const std::optional<WebdavSettingsInput>& webdav,
                            const std::optional<std::filesystem::path>& new_sync_root, SwitchPlan& plan) {
  settings::AppConfig& copy = plan.config;
  switch (plan.method) {
    case format::SyncMethod::kWebdav: {
      if (!webdav) {
        if (copy.webdav_url.empty()) return Error(std::string(kst::sync::kWebdavUrlRequired));
        return {};
      }
      const std::string url(settings::trim_unicode_space(webdav->url));
      const std::string user(settings::trim_unicode_space(webdav->user));
      KST_TRY_STATUS(kst::sync::webdav_settings_url_check(url));
      auto reached = storage::webdav_ensure_collections(url, user, webdav->password, deps.backend.http);
      if (!reached) return switch_probe_failed(reached.error());
      copy.webdav_url = url;
      copy.webdav_user = user;
      plan.password = webdav->password;
      return {};
    }
    case format::SyncMethod::kLanOnly: {
      auto dir = settings::local_sync_dir(deps.folders);
      if (!dir) return Error("could not determine the app data directory for LAN-only sync");
      std::error_code ec;
      std::filesystem::create_directories(*dir, ec);
      if (ec) return Error(ec.message());
      copy.sync_root = *dir;
      return {};
    }
    case format::SyncMethod::kFolder:
      if (new_sync_root) {
        auto data = deps.folders.data_dir();
        if (!data) return Error("Could not determine Kestralon's local data directory.");
        if (kst::sync::sync_folder_overlaps_data_dir(*data, *new_sync_root))
          return Error(std::string(kst::sync::kReservedFolderText));
        copy.sync_root = *new_sync_root;
      }
      if (!copy.sync_root) return Error("Choose a sync folder first.");
      return {};
  }
  return {};
}

// Checks on a copy of the settings: nothing outside the plan changes here.
Status switch_plan(EngineDeps& deps, std::string_view mode, const std::optional<WebdavSettingsInput>& webdav,
                   const std::optional<std::filesystem::path>& new_sync_root, SwitchPlan& plan) {
  // The vault of the location being left, to carry over when the new one has none.
  if (auto old_backend = sync_backend_from_config_prepared(plan.config, deps.backend))
    if (auto v = kst::vault::vault_load_v3(*old_backend.value()); v && v.value())
      plan.old_vault = std::move(*v.value());
  KST_TRY_STATUS(switch_plan_location(deps, webdav, new_sync_root, plan));
  plan.config.sync_mode = std::string(mode);
  auto probe = plan.password ? sync_backend_from_config_prepared(plan.config, deps.backend, *plan.password)
                             : sync_backend_from_config_prepared(plan.config, deps.backend);
  if (!probe) return switch_probe_failed(probe.error());
  plan.backend = std::move(probe).value();
  return {};
}

// The new location gets this device's vault when it has none, so the devices that follow find
// the same set-up there; a location that already holds one keeps it.
Status switch_carry_vault(EngineDeps& deps, const SwitchPlan& plan) {
  if (!plan.old_vault) return {};
  auto there = kst::vault::vault_load_v3(*plan.backend);
  if (!there || there.value()) return {};
  if (Status st = kst::vault::vault_write_create_only(*plan.backend, *plan.old_vault); !st)
    return Error(fmt::format("Could not copy the Kestralon setup to the new sync location; nothing was changed. ({})",
                             st.error().to_string()));
  log_line("migrated vault.json into the new sync backend");
  auto key = deps.device_keys.load_vault_key();
  auto secret = deps.device_keys.load_vault_device_key();
  auto config_dir = deps.folders.config_dir();
  if (key && key.value() && secret && config_dir)
    (void)kst::vault::vault_backup_save(*config_dir, *plan.old_vault, *key.value(), secret.value());
  return {};
}

// The only writes of the switch: the new password, then the location fields of the settings.
Status switch_commit(SyncEngineHost& host, const SwitchPlan& plan, std::uint64_t switch_time_ms) {
  EngineDeps& deps = host.deps();
  if (plan.password) {
    if (Status st = webdav_password_write(deps.backend.credentials, *plan.password); !st)
      return Error(st.error().to_string());
  }
  Status saved = deps.settings.change([&](settings::AppConfig& live) {
    live.sync_mode = plan.config.sync_mode;
    live.sync_root = plan.config.sync_root;
    live.webdav_url = plan.config.webdav_url;
    live.webdav_user = plan.config.webdav_user;
  });
  if (!saved) return Error(saved.error().to_string());
  // The time of the latest switch made here, shared with the LAN runtime.
  host.switch_time()->store(switch_time_ms);
  return {};
}

// The new location starts with the recent clips, and with the pin markers when pins are synced
// (authenticated under the running engine's keys).
void switch_seed_recent_clips(EngineDeps& deps, const std::optional<crypto::VaultKeyring>& pin_keys) {
  const settings::AppConfig now = deps.settings.copy();
  auto seed_backend = sync_backend_from_config_prepared(now, deps.backend);
  // The seed leaves out what the history withholds from other devices.
  auto seed_names = deps.history_file ? deps.history_file : std::make_shared<kst::history::HistoryFileState>();
  auto data = deps.folders.data_dir();
  if (!seed_backend) {
    log_line("error: seed skipped, could not open new backend: " + seed_backend.error().to_string());
  } else if (!data) {
    log_line("seed skipped: history db unavailable");
  } else if (auto db = kst::history::open_history_db(*data / "history.db", seed_names); !db) {
    log_line("seed skipped: history db unavailable");
  } else {
    seed_new_backend(*seed_backend.value(), db.value(), now.history_limit,
                     now.sync_pins && pin_keys ? &*pin_keys : nullptr);
  }
}

// The WebDAV settings sealed under the vault key, so the devices on the LAN can follow a switch
// to WebDAV; none when there is no LAN or a secret is missing.
std::optional<std::string> switch_sealed_webdav(SyncEngineHost& host) {
  EngineDeps& deps = host.deps();
  if (host.lan_runtime() == nullptr) return std::nullopt;
  auto password = webdav_password_read(deps.backend.credentials);
  auto key = deps.device_keys.load_vault_key();
  if (!password || !password.value() || !key || !key.value()) {
    log_line("warn: webdav credentials or vault key unavailable; mode switch will not propagate over the mesh");
    return std::nullopt;
  }
  const settings::AppConfig now = deps.settings.copy();
  storage::WebdavSecrets secrets(now.webdav_url, now.webdav_user, *password.value());
  secure_wipe(*password.value());
  auto blob = kst::sync::webdav_seal_secrets(crypto::key_view(*key.value()), secrets);
  if (blob) return std::move(blob).value();
  log_line("warn: could not seal webdav credentials for mesh propagation: " + blob.error().to_string());
  return std::nullopt;
}

// After the commit there is no way back: the engine restarts on the new location, which is
// seeded, the other devices are told to follow and the user is notified.
Status switch_after_commit(SyncEngineHost& host, const SwitchPlan& plan, std::string_view mode,
                           std::uint64_t switch_time_ms, const std::optional<std::string>& origin) {
  EngineDeps& deps = host.deps();
  host.stop_sync_engine();
  auto started = host.start_sync_engine();
  if (!started) {
    log_line("error: engine restart after sync-mode switch: " + started.error().to_string());
    return Error(started.error().to_string());
  }
  if (!started.value()) {
    log_fmt("sync mode set to {}; engine not started yet (setup incomplete)", mode);
    return {};
  }
  std::optional<crypto::VaultKeyring> keys;
  if (auto engine = host.engine()) {
    std::lock_guard l(engine->lock);
    keys = engine->engine.keys;
  }
  switch_seed_recent_clips(deps, keys);
  log_fmt("sync method switched to {}", mode);
  // A device on a new method is a finished set-up of that method, as a first set-up is.
  if (deps.telemetry_event) deps.telemetry_event("setup_done", mode);

  const bool to_webdav = plan.method == format::SyncMethod::kWebdav;
  const std::optional<std::string> sealed = to_webdav ? switch_sealed_webdav(host) : std::nullopt;
  // A switch to WebDAV travels only with its sealed settings: without them the others could not follow.
  if (auto lan = host.lan_runtime(); lan && (!to_webdav || sealed))
    lan->publish_mode(ModeEvent{std::string(format::sync_method_word(plan.method)), sealed, switch_time_ms});

  if (deps.notifier) {
    const auto label = format::sync_method_label(plan.method);
    deps.notifier("Kestralon", origin ? fmt::format("Sync method: {} (switched by {})", label, *origin)
                                      : fmt::format("Sync method: {}", label));
  }
  return {};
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
  KST_TRY(const format::SyncMethod method, format::sync_method_from_word(mode));
  EngineDeps& deps = host.deps();
  // One switch at a time: two would each plan against settings the other is about to replace.
  std::lock_guard switching(host.switch_lock());
  SwitchPlan plan{method, deps.settings.copy()};
  KST_TRY_STATUS(switch_plan(deps, mode, webdav, new_sync_root, plan));
  KST_TRY_STATUS(switch_carry_vault(deps, plan));
  KST_TRY_STATUS(switch_commit(host, plan, switch_time_ms));
  return switch_after_commit(host, plan, mode, switch_time_ms, origin);
}

}  // namespace kst::desktop::sync
