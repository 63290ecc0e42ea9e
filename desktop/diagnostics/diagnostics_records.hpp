#pragma once
// The records of the support side: the diagnostics record, the health checks, the support-report
// preview, the self-heal notice, and the health pulse that the main page sends.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "desktop/mesh/device_health_records.hpp"

namespace kst::desktop::diagnostics {

// One entry of the recent-problems list.
struct RecentLogEntry {
  std::uint64_t at_ms = 0;
  std::string context;
  std::string message;
  friend bool operator==(const RecentLogEntry&, const RecentLogEntry&) = default;
};
json::RecordSpec kst_record(const RecentLogEntry*);

// One counter of the diagnostics view; counters at zero are listed too.
struct ReliabilityCounter {
  std::string name;
  std::uint64_t value = 0;
  friend bool operator==(const ReliabilityCounter&, const ReliabilityCounter&) = default;
};
json::RecordSpec kst_record(const ReliabilityCounter*);

// The Diagnostics screen's record (camelCase keys), also embedded in support reports.
struct DiagnosticsSnapshot {
  std::string app_version;
  std::string os_version;
  bool keychain_ok = false;
  std::string keychain_detail;
  std::string key_protection;
  std::string key_protection_detail;
  bool key_protection_hardware = false;
  std::vector<std::string> key_protection_rows;
  std::vector<mesh::DeviceCount> pending_deletes;
  bool account_linked = false;
  std::optional<std::string> account_email;
  std::optional<std::string> account_pending_email;
  std::string key_drift;
  std::string filesend_key_prefix;
  std::string device_id;
  std::uint32_t vault_version = 0;
  std::uint32_t key_epoch = 0;
  std::uint64_t trusted_device_count = 0;
  bool this_device_listed = false;
  bool proof_present = false;
  std::string last_heal_result;
  std::uint64_t last_heal_at = 0;
  std::uint64_t next_heal_allowed_in_s = 0;
  bool vault_backup_present = false;
  std::uint32_t vault_backup_devices = 0;
  std::uint64_t device_identity_created_at = 0;
  bool device_identity_regenerated = false;
  std::string clipboard_backend;
  std::string clipboard_backend_detail;
  bool clipboard_capture_available = false;
  std::string sensitive_detection;
  bool lan_enabled = false;
  std::string lan_advertising;
  bool lan_browsing = false;
  std::uint64_t peers_connected = 0;
  std::optional<std::string> last_lan_peer;
  std::vector<mesh::PeerStatusRow> peers;
  std::optional<std::string> sync_root;
  std::string sync_backend;
  std::uint64_t last_sync_ms = 0;
  bool sync_ok = false;
  std::optional<std::string> last_error;
  std::vector<std::string> send_log;
  std::string transport;
  bool p2p_supported = false;
  std::string p2p_state;
  std::uint64_t p2p_links = 0;
  std::uint64_t p2p_failures = 0;
  std::optional<std::string> p2p_last_failure;
  std::optional<std::string> forced_transport;
  std::vector<RecentLogEntry> recent_errors;  // oldest first
  std::vector<ReliabilityCounter> reliability;
  std::optional<std::string> crash_last_run;
  std::optional<std::string> crash_backtrace;
  bool verbose_logging = false;
  std::string log_path;
  bool auto_send_reports = false;
  friend bool operator==(const DiagnosticsSnapshot&, const DiagnosticsSnapshot&) = default;
};
json::RecordSpec kst_record(const DiagnosticsSnapshot*);

// The support report's form: an object value whose objects, nested ones included, keep their keys
// in ascending byte order.
json::Value diagnostics_to_json(const DiagnosticsSnapshot& snapshot);

enum class HealthStatus { kOk, kInfo, kWarning, kProblem };
json::EnumSpec kst_enum(const HealthStatus*);

struct HealthCheck {
  HealthStatus status = HealthStatus::kOk;
  std::string title;
  std::string detail;
  std::string action;  // a suggested next step; empty when there is none
  friend bool operator==(const HealthCheck&, const HealthCheck&) = default;
};
json::RecordSpec kst_record(const HealthCheck*);

enum class HealthOverall { kGood, kAttention };
json::EnumSpec kst_enum(const HealthOverall*);

struct SupportHealth {
  HealthOverall overall = HealthOverall::kGood;
  std::string title;
  std::string summary;
  std::vector<HealthCheck> checks;
  friend bool operator==(const SupportHealth&, const SupportHealth&) = default;
};
json::RecordSpec kst_record(const SupportHealth*);

enum class ReportKind { kManual, kCrash, kAuto };
json::EnumSpec kst_enum(const ReportKind*);

struct ReportPreview {
  std::string text;  // exactly what sending would upload
  std::uint64_t bytes = 0;
  ReportKind kind = ReportKind::kManual;
  // Where sending would upload it (the report server's host), or none where this build has no
  // report server and no linked account: the dialog then says so before anything is typed.
  std::optional<std::string> destination;
  friend bool operator==(const ReportPreview&, const ReportPreview&) = default;
};
json::RecordSpec kst_record(const ReportPreview*);

// A repair the program made by itself; `selfheal_notice` answers null when none is held.
struct SelfHealNotice {
  std::string what;
  std::string sentence;
  std::uint64_t at_ms = 0;
  friend bool operator==(const SelfHealNotice&, const SelfHealNotice&) = default;
};
json::RecordSpec kst_record(const SelfHealNotice*);

// The front-end health pulse: every key required, other keys refused.
struct Pulse {
  bool visible = false;
  bool focused = false;
  bool header_has_layout = false;
  bool frame_callback = false;
  std::uint32_t script_errors = 0;
  std::uint32_t rejected_promises = 0;
  friend bool operator==(const Pulse&, const Pulse&) = default;
};
json::RecordSpec kst_record(const Pulse*);

}  // namespace kst::desktop::diagnostics
