/*
 * Describes the JSON form of the polled status record and derives some of its values from settings
 * and stored times. The derivations are pure functions: they take the current time and the
 * settings as arguments and keep no state. Several of them turn an unset or zero input into an
 * empty optional, which the record writes as null.
 */
#include "desktop/commands/status_snapshot.hpp"

#include <utility>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::desktop::commands {

// The pointer parameter is unnamed and never read; its type selects this overload. A new member of
// StatusSnapshot reaches the page only once it has a field here. The last three fields carry
// kSkipIfNone, so their keys vanish when empty, while an empty optional elsewhere is written as
// null.
json::RecordSpec kst_record(const StatusSnapshot*) {
  using namespace kst::json;
  using S = StatusSnapshot;
  return record(
      "StatusSnapshot", field("app_version", &S::app_version), field("device_id", &S::device_id),
      field("sync_root", &S::sync_root), field("vault_exists", &S::vault_exists), field("key_stored", &S::key_stored),
      field("needs_migration", &S::needs_migration), field("storage_attention", &S::storage_attention),
      field("running", &S::running), field("paused", &S::paused), field("text_only", &S::text_only),
      field("sync_pins", &S::sync_pins), field("delete_everywhere", &S::delete_everywhere),
      field("merge_progressive_selections", &S::merge_progressive_selections), field("auto_update", &S::auto_update),
      field("update_frequency", &S::update_frequency), field("update_available", &S::update_available),
      field("update_server", &S::update_server), field("account_server", &S::account_server),
      field("report_server", &S::report_server), field("telemetry_server", &S::telemetry_server),
      field("last_update_check_ms", &S::last_update_check_ms), field("max_clip_mb", &S::max_clip_mb),
      field("history_limit", &S::history_limit), field("display_limit", &S::display_limit),
      field("save_dir", &S::save_dir), field("auto_save_received", &S::auto_save_received),
      field("notifications", &S::notifications), field("hotkey", &S::hotkey),
      field("hotkey_enabled", &S::hotkey_enabled), field("os", &S::os), field("skip_sensitive", &S::skip_sensitive),
      field("sensitive_mode", &S::sensitive_mode), field("sensitive_ttl_minutes", &S::sensitive_ttl_minutes),
      field("sensitive_detection", &S::sensitive_detection),
      field("sensitive_detection_note", &S::sensitive_detection_note),
      field("text_retention_days", &S::text_retention_days), field("media_max_age_days", &S::media_max_age_days),
      field("telemetry_enabled", &S::telemetry_enabled), field("auto_send_reports", &S::auto_send_reports),
      field("ignore_patterns", &S::ignore_patterns), field("autostart", &S::autostart),
      field("last_sync_ms", &S::last_sync_ms), field("sync_ok", &S::sync_ok),
      field("peers_connected", &S::peers_connected), field("other_devices_seen", &S::other_devices_seen),
      field("last_error", &S::last_error), field("last_error_kind", &S::last_error_kind),
      field("next_poll_in_ms", &S::next_poll_in_ms),
      field("filesend_unreachable_since_ms", &S::filesend_unreachable_since_ms),
      field("filesend_failed_attempts", &S::filesend_failed_attempts),
      field("filesend_next_poll_in_ms", &S::filesend_next_poll_in_ms),
      field("vault_trust_notice", &S::vault_trust_notice), field("receiving_mode", &S::receiving_mode),
      field("sync_mode", &S::sync_mode), field("webdav_url", &S::webdav_url),
      field("managed_lan_storage", &S::managed_lan_storage), field("device_name", &S::device_name),
      field("lan_discovery", &S::lan_discovery, kSkipIfNone),
      field("clipboard_attention", &S::clipboard_attention, kSkipIfNone),
      field("hotkey_attention", &S::hotkey_attention, kSkipIfNone));
}

// A set mode wins over the skip setting: mode "sync" with skipping on gives {false, "sync"}. With
// no mode, skipping on gives {true, "off"}. Either way the two values agree, since skip is true
// exactly when the word is "off".
SensitiveStatus status_sensitive(std::optional<std::string_view> mode_word, bool skip_sensitive_setting) {
  if (!mode_word) return {skip_sensitive_setting, skip_sensitive_setting ? "off" : "sync"};
  return {*mode_word == "off", std::string(*mode_word)};
}

// The division drops the remainder: 26214400 bytes give 25, 1500000 give 1, and a limit below
// 1048576 bytes shows as 0.
std::uint64_t status_max_clip_mb(std::uint64_t max_clip_bytes) { return max_clip_bytes / (1024u * 1024u); }

// The WebDAV address is tested first, so it hides a folder that is also set. An empty address
// counts as unset, but an empty folder that is present is returned as an empty string, not null.
std::optional<std::string> status_sync_root(std::string_view webdav_url, std::optional<std::string_view> folder) {
  if (!webdav_url.empty()) return "webdav: " + std::string(webdav_url);
  if (folder) return std::string(*folder);
  return std::nullopt;
}

// Both times are unsigned, so they are compared before subtracting; otherwise an overdue poll
// would wrap to a huge wait. Due at 5000 with now at 3000 gives 2000, and the reverse gives 0.
std::optional<std::uint64_t> status_poll_in_ms(std::optional<std::uint64_t> due_at_ms, std::uint64_t now_ms) {
  if (!due_at_ms) return std::nullopt;
  return *due_at_ms > now_ms ? *due_at_ms - now_ms : 0;
}

std::optional<std::uint64_t> status_unreachable_since(std::uint64_t stored_ms) {
  if (stored_ms == 0) return std::nullopt;
  return stored_ms;
}

}  // namespace kst::desktop::commands
