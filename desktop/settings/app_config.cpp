/*
 * Turns the settings record into the text of config.json and back, and builds the values a first
 * run starts with. One field table, kst_record, describes the record to both the decoder and the
 * encoder, so a member left out of it is neither loaded nor saved. A write goes from
 * app_config_write_file through serialize_settings to the atomic replace, and a failure at either
 * step comes back as an error. No state is kept here between calls, so callers must order
 * competing writes themselves.
 */
#include "desktop/settings/app_config.hpp"

#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/format/atomic_write.hpp"
#include "core/format/sync_method.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/mesh/device_id.hpp"

namespace kst::desktop::settings {

std::string default_update_frequency() { return std::string(kDefaultUpdateFrequency); }

// An explicit sensitive_mode wins even when skip_sensitive disagrees. With it unset,
// skip_sensitive = true gives kOff and false gives kSync, so a file that has neither key runs as
// kOff, because skip_sensitive starts as true.
SensitiveMode running_sensitive_mode(const AppConfig& c) {
  if (c.sensitive_mode) return *c.sensitive_mode;
  return c.skip_sensitive ? SensitiveMode::kOff : SensitiveMode::kSync;
}

kst::shared_files::Settings default_shared_files_settings() {
  kst::shared_files::Settings s;
  s.internet = true;
  return s;
}

// The order here is part of the file format: a field inserted in the middle shifts every later
// element of a positional file. Add a new one at the end, in the same place in AppConfig, and mark
// it kDefaulted so that files written without it still load.
json::RecordSpec kst_record(const AppConfig*) {
  using namespace kst::json;
  using C = AppConfig;
  // Four keys are required; `sync_root` is optional in the object form but must have its element
  // in the positional form, so it is not defaulted.
  return record(
      "AppConfig", field("device_id", &C::device_id), field("sync_root", &C::sync_root),
      field("max_clip_bytes", &C::max_clip_bytes), field("history_limit", &C::history_limit).machine_word(),
      field("display_limit", &C::display_limit, kDefaulted).machine_word(), field("text_only", &C::text_only),
      field("paused", &C::paused, kDefaulted), field("sync_pins", &C::sync_pins, kDefaulted),
      field("delete_everywhere", &C::delete_everywhere, kDefaulted),
      field("merge_progressive_selections", &C::merge_progressive_selections, kDefaulted),
      field("lan_enabled", &C::lan_enabled, kDefaulted), field("auto_update", &C::auto_update, kDefaulted),
      field("update_frequency", &C::update_frequency, kDefaulted),
      field("last_update_check", &C::last_update_check, kDefaulted), field("lan_port", &C::lan_port, kDefaulted),
      field("trusted_devices", &C::trusted_devices, kDefaulted),
      field("control_enabled", &C::control_enabled, kDefaulted),
      field("control_grants", &C::control_grants, kDefaulted),
      field("peer_control_grants", &C::peer_control_grants, kDefaulted),
      field("control_workspace", &C::control_workspace, kDefaulted), field("webdav_url", &C::webdav_url, kDefaulted),
      field("webdav_user", &C::webdav_user, kDefaulted), field("sync_mode", &C::sync_mode, kDefaulted),
      field("sync_mode_ts", &C::sync_mode_ts, kDefaulted), field("manual_peers", &C::manual_peers, kDefaulted),
      field("save_dir", &C::save_dir, kDefaulted), field("auto_save_received", &C::auto_save_received, kDefaulted),
      field("notifications", &C::notifications, kDefaulted), field("hotkey", &C::hotkey, kDefaulted),
      field("hotkey_enabled", &C::hotkey_enabled, kDefaulted), field("skip_sensitive", &C::skip_sensitive, kDefaulted),
      field("ignore_patterns", &C::ignore_patterns, kDefaulted), field("account", &C::account, kDefaulted),
      field("receiving_mode", &C::receiving_mode, kDefaulted),
      field("trusted_contacts", &C::trusted_contacts, kDefaulted),
      field("blocked_contacts", &C::blocked_contacts, kDefaulted),
      field("filesend_pinned_keys", &C::filesend_pinned_keys, kDefaulted),
      field("privacy_mode", &C::privacy_mode, kDefaulted),
      field("per_contact_direct", &C::per_contact_direct, kDefaulted),
      field("telemetry_id", &C::telemetry_id, kDefaulted),
      field("telemetry_enabled", &C::telemetry_enabled, kDefaulted),
      field("telemetry_last_ping", &C::telemetry_last_ping, kDefaulted),
      field("telemetry_last_version", &C::telemetry_last_version, kDefaulted),
      field("device_name", &C::device_name, kDefaulted),
      field("device_identity_created_at", &C::device_identity_created_at, kDefaulted),
      field("pending_selfheal", &C::pending_selfheal, kDefaulted),
      field("media_budget_bytes", &C::media_budget_bytes, kDefaulted),
      field("media_max_age_days", &C::media_max_age_days, kDefaulted),
      field("text_retention_days", &C::text_retention_days, kDefaulted),
      field("sensitive_mode", &C::sensitive_mode, kDefaulted),
      field("sensitive_ttl_minutes", &C::sensitive_ttl_minutes, kDefaulted),
      field("autostart_default_applied", &C::autostart_default_applied, kDefaulted),
      field("main_window_open", &C::main_window_open, kDefaulted),
      field("auto_send_reports", &C::auto_send_reports, kDefaulted),
      field("last_auto_report_ms", &C::last_auto_report_ms, kDefaulted),
      field("web_permission", &C::web_permission, kDefaulted), field("shared_files", &C::shared_files, kDefaulted),
      field("account_server", &C::account_server, kDefaulted), field("support_email", &C::support_email, kDefaulted),
      field("report_server", &C::report_server, kDefaulted),
      field("telemetry_server", &C::telemetry_server, kDefaulted));
}

Result<std::string> telemetry_id_generate() {
  auto raw = crypto::random_bytes16();
  // A failed random source is passed on as an error; no substitute id is made up.
  if (!raw) return std::move(raw).error().context("generate telemetry id");
  return hex_encode(ByteView(raw.value()));
}

Result<AppConfig> app_config_default() {
  AppConfig c;
  auto id = kst::mesh::mesh_device_id_generate();
  if (!id) return std::move(id).error().context("generate device id");
  c.device_id = std::move(id.value());
  c.sync_mode = std::string(format::sync_method_word(format::SyncMethod::kLanOnly));
  // Set explicitly, so from the first run on skip_sensitive no longer decides the mode.
  c.sensitive_mode = SensitiveMode::kOff;
  // The error already carries its context from telemetry_id_generate, unlike the device id's
  // above, which gets it here.
  KST_TRY(c.telemetry_id, telemetry_id_generate());
  return c;
}

// Missing defaulted keys keep the member initializers, not the first-run values: a file without
// telemetry_id loads with an empty id, and none is generated here.
Result<AppConfig> deserialize_settings(std::string_view bytes) { return json::record_decode<AppConfig>(bytes); }

// Encoding can fail because members such as sync_root and save_dir are filesystem paths, which may
// hold text that is not valid UTF-8.
Result<std::string> serialize_settings(const AppConfig& config) { return json::record_encode_checked(config, true); }

Status app_config_write_file(const std::filesystem::path& path, const AppConfig& config) {
  // The whole document exists before the disk is touched, so a path that cannot be written
  // leaves the previous file alone.
  KST_TRY(std::string doc, serialize_settings(config));
  // The document carries the account link and the control grants, hence the private access asked
  // for a new file.
  return format::atomic_write_replace(path, as_bytes(doc), format::NewFileAccess::kPrivate);
}

}  // namespace kst::desktop::settings
