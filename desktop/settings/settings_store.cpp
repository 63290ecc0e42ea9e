#include "desktop/settings/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/json/parse.hpp"

namespace kst::desktop::settings {

namespace {

constexpr const char* kConfigFileName = "config.json";

// Every write of config.json in this process, and every load-change-save of it, runs under this
// lock. It is recursive because a first-run load saves, and a modify loads and saves.
std::recursive_mutex& file_lock() {
  static std::recursive_mutex m;
  return m;
}

// The whole file, nullopt when it does not exist, or the OS error.
Result<std::optional<std::string>> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return core_error(CoreError::from_errno(errno));
  }
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core_error(CoreError::from_errno(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// The current file's top-level object as plain JSON, or nothing (every failure is silent).
std::optional<json::Value> stored_document(const std::filesystem::path& path) {
  auto bytes = read_whole(path);
  if (!bytes || !bytes.value()) return std::nullopt;
  auto doc = json::parse(*bytes.value());
  if (!doc || !doc.value().if_object()) return std::nullopt;
  return std::move(doc.value());
}

std::uint64_t stored_identity_time(const json::Value& doc) {
  const json::Value* v = doc.find("device_identity_created_at");
  std::uint64_t out = 0;
  if (v && v->if_number() && v->if_number()->get_u64(out)) return out;
  return 0;
}

std::optional<SelfHealRecord> stored_notice(const json::Value& doc) {
  const json::Value* v = doc.find("pending_selfheal");
  if (!v || !(v->if_object() || v->if_array())) return std::nullopt;
  auto rec = self_heal_record_from_value(*v);
  if (!rec) return std::nullopt;
  return std::move(rec.value());
}

Status save_unlocked(const std::filesystem::path& dir, const AppConfig& config) {
  const auto path = dir / kConfigFileName;
  const bool need_time = config.device_identity_created_at == 0;
  const bool need_notice = !config.pending_selfheal.has_value();
  std::uint64_t time = 0;
  std::optional<SelfHealRecord> notice;
  if (need_time || need_notice) {
    if (auto doc = stored_document(path)) {
      if (need_time) time = stored_identity_time(*doc);
      if (need_notice) notice = stored_notice(*doc);
    }
  }
  if (time == 0 && !notice) return app_config_write_file(path, config);
  AppConfig merged = config;
  if (time != 0) merged.device_identity_created_at = time;
  if (notice) merged.pending_selfheal = std::move(notice);
  return app_config_write_file(path, merged);
}

Result<AppConfig> load_unlocked(const platform::KnownFolders& folders) {
  KST_TRY(auto dir, config_dir(folders));
  KST_TRY(auto bytes, read_whole(dir / kConfigFileName));
  if (!bytes) {
    KST_TRY(AppConfig fresh, app_config_default());
    KST_TRY_STATUS(save_unlocked(dir, fresh));
    return fresh;
  }
  KST_TRY(AppConfig config, deserialize_settings(*bytes));
  bool changed = false;
  if (config.update_frequency == "startup") {
    config.update_frequency = default_update_frequency();
    changed = true;
  }
  if (config.telemetry_id.empty()) {
    KST_TRY(config.telemetry_id, telemetry_id_generate());
    changed = true;
  }
  if (changed) KST_TRY_STATUS(save_unlocked(dir, config));
  return config;
}

}  // namespace

Result<std::filesystem::path> config_dir(const platform::KnownFolders& folders) {
  auto dir = folders.config_dir();
  if (!dir) return Error("no platform config directory");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return core_error(CoreError::from_errno(ec.value()));
  return *dir;
}

Result<AppConfig> app_config_load(const platform::KnownFolders& folders) {
  std::lock_guard l(file_lock());
  return load_unlocked(folders);
}

Status app_config_save(const platform::KnownFolders& folders, const AppConfig& config) {
  std::lock_guard l(file_lock());
  KST_TRY(auto dir, config_dir(folders));
  return save_unlocked(dir, config);
}

Status app_config_clear_pending_selfheal(const platform::KnownFolders& folders) {
  std::lock_guard l(file_lock());
  KST_TRY(auto dir, config_dir(folders));
  KST_TRY(AppConfig config, load_unlocked(folders));
  if (!config.pending_selfheal) return {};
  config.pending_selfheal.reset();
  return app_config_write_file(dir / kConfigFileName, config);
}

Status app_config_modify_file(const platform::KnownFolders& folders, const std::function<void(AppConfig&)>& change) {
  std::lock_guard l(file_lock());
  KST_TRY(AppConfig config, load_unlocked(folders));
  change(config);
  KST_TRY(auto dir, config_dir(folders));
  return save_unlocked(dir, config);
}

SettingsStore::SettingsStore(const platform::KnownFolders& folders, AppConfig loaded)
    : folders_(folders), record_(std::move(loaded)) {}

Result<std::unique_ptr<SettingsStore>> SettingsStore::open(const platform::KnownFolders& folders) {
  KST_TRY(AppConfig loaded, app_config_load(folders));
  return std::make_unique<SettingsStore>(folders, std::move(loaded));
}

std::unique_ptr<SettingsStore> SettingsStore::open_at_startup(const platform::KnownFolders& folders) {
  auto store = open(folders);
  if (!store) {
    log_line("error: load config: " + store.error().to_string());
    return nullptr;
  }
  return std::move(store).value();
}

Status SettingsStore::save(Lock& lock) { return app_config_save(folders_, *lock); }

AppConfig SettingsStore::copy() {
  auto l = lock();
  return *l;
}

Status SettingsStore::change(const std::function<void(AppConfig&)>& change) {
  auto l = lock();
  change(*l);
  return save(l);
}

Status SettingsStore::record_selfheal_notice(SelfHealRecord notice) {
  return change([&](AppConfig& c) { c.pending_selfheal = std::move(notice); });
}

Status SettingsStore::record_identity_created_at(std::uint64_t at_ms) {
  return change([&](AppConfig& c) { c.device_identity_created_at = at_ms; });
}

Status SettingsStore::clear_selfheal_notice() {
  auto l = lock();
  l->pending_selfheal.reset();
  return app_config_clear_pending_selfheal(folders_);
}

}  // namespace kst::desktop::settings
