#pragma once
// The status record that `get_status` answers and the main page polls every 2 seconds, and the
// small derivations of its values that the snapshot builder shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec_fwd.hpp"
#include "core/json/error_kind_json.hpp"
#include "core/vault/exchange_records.hpp"
#include "kst/version.hpp"

namespace kst::desktop::commands {

inline constexpr std::string_view kStorageAttentionSentence =
    "Your shared Kestralon folder is not ready. Make the cloud, NAS, or external drive available and ensure "
    "vault.json is downloaded, then try again. Kestralon did not create or replace anything there.";

// Which outside servers the settings and the build name, for a control that needs one: the
// pages offer it only where there is one.
struct OutsideServers {
  bool account = false;    // the account server: sign-up, contacts, internet sends and shares, the relay
  bool report = false;     // where a bug report goes
  bool telemetry = false;  // where the install and update statistics go

  friend bool operator==(const OutsideServers&, const OutsideServers&) = default;
};

struct StatusSnapshot {
  std::string app_version{kAppVersion};
  std::string device_id;
  std::optional<std::string> sync_root;
  bool vault_exists = false;
  bool key_stored = false;
  bool needs_migration = false;
  std::optional<std::string> storage_attention;
  bool running = false;
  bool paused = false;
  bool text_only = false;
  bool sync_pins = false;
  bool delete_everywhere = false;
  bool merge_progressive_selections = false;
  bool auto_update = false;
  std::string update_frequency;
  std::optional<std::string> update_available;
  bool update_server = false;              // this build has an update server to check
  bool account_server = false;             // OutsideServers::account
  bool report_server = false;              // OutsideServers::report
  bool telemetry_server = false;           // OutsideServers::telemetry
  std::uint64_t last_update_check_ms = 0;  // the last check that succeeded; 0: none yet
  std::uint64_t max_clip_mb = 0;
  std::uint64_t history_limit = 0;
  std::uint64_t display_limit = 0;
  std::optional<std::string> save_dir;
  bool auto_save_received = false;
  bool notifications = false;
  std::string hotkey;
  bool hotkey_enabled = false;
  std::string os{"windows"};
  bool skip_sensitive = false;
  std::string sensitive_mode;
  std::uint64_t sensitive_ttl_minutes = 0;
  std::string sensitive_detection{"native"};
  std::string sensitive_detection_note;
  std::uint64_t text_retention_days = 0;
  std::uint64_t media_max_age_days = 0;
  bool telemetry_enabled = false;
  bool auto_send_reports = false;
  std::vector<std::string> ignore_patterns;
  bool autostart = false;  // set by get_status from the start-at-login service
  std::uint64_t last_sync_ms = 0;
  bool sync_ok = false;
  std::uint64_t peers_connected = 0;
  bool other_devices_seen = false;
  std::optional<std::string> last_error;
  std::optional<ErrorKind> last_error_kind;
  std::optional<std::uint64_t> next_poll_in_ms;
  std::optional<std::uint64_t> filesend_unreachable_since_ms;
  std::uint32_t filesend_failed_attempts = 0;
  std::optional<std::uint64_t> filesend_next_poll_in_ms;
  std::optional<kst::vault::VaultTrustNotice> vault_trust_notice;
  std::string receiving_mode{"prompt_with_trusted_auto_accept"};
  std::string sync_mode;
  std::optional<std::string> webdav_url;  // the WebDAV address as set up; null without one
  bool managed_lan_storage = false;
  std::string device_name;
  // While a LAN mesh runs: whether multicast DNS answered (false: nearby devices are not found,
  // manual peers still work). Absent, and not written, without a mesh.
  std::optional<bool> lan_discovery;
  // While the system clipboard cannot be reached: why, and that it is tried again. Absent, and not
  // written, while it works.
  std::optional<std::string> clipboard_attention;
  // While the desktop has left the enabled shortcut unbound: why, and how to bind it by hand.
  // Absent, and not written, otherwise.
  std::optional<std::string> hotkey_attention;

  friend bool operator==(const StatusSnapshot&, const StatusSnapshot&) = default;
};
json::RecordSpec kst_record(const StatusSnapshot*);
// Its JSON form (the answer of get_status) has the 55 keys in their fixed order, every key always
// present, then "lan_discovery" while a LAN mesh runs, "clipboard_attention" while the clipboard
// is away and "hotkey_attention" while the shortcut is unbound; the command registry writes it from this
// description.

// ---- Derived values -------------------------------------------------------------------------

// `skip_sensitive` and `sensitive_mode` from the settings: an unset mode follows the skip
// setting ("off" when skipping, else "sync"); a set mode skips exactly when it is "off".
struct SensitiveStatus {
  bool skip_sensitive = false;
  std::string sensitive_mode;
};
SensitiveStatus status_sensitive(std::optional<std::string_view> mode_word, bool skip_sensitive_setting);

// The maximum clip size in whole MiB, rounded down.
std::uint64_t status_max_clip_mb(std::uint64_t max_clip_bytes);

// "webdav: <url>" when a WebDAV address is set, else the shared folder's path, else null.
std::optional<std::string> status_sync_root(std::string_view webdav_url, std::optional<std::string_view> folder);

// Milliseconds until a scheduled poll: 0 when it is overdue, null when none is scheduled.
std::optional<std::uint64_t> status_poll_in_ms(std::optional<std::uint64_t> due_at_ms, std::uint64_t now_ms);

// The stored "unreachable since" time: 0 means reachable and is written as null.
std::optional<std::uint64_t> status_unreachable_since(std::uint64_t stored_ms);

}  // namespace kst::desktop::commands
