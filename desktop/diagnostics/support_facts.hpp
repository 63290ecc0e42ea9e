#pragma once
// The coarse facts behind the troubleshooting panel's health check and the anonymous support
// report: booleans and small closed vocabularies only, never a path, a name, an address or an
// error text, because the anonymous report may leave the computer by e-mail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format/sync_method.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"

namespace kst::desktop::diagnostics {

enum class LastSuccessfulSync : std::uint8_t { kNever = 0, kRecent, kWithinOneHour, kWithinOneDay, kOverOneDay };
enum class SupportIssueClass : std::uint8_t {
  kNone = 0,
  kStoragePermission,
  kAuthentication,
  kStorageUnreachable,
  kStorageMissing,
  kSetupProblem,
  kOtherSyncProblem,
};

struct SupportFacts {
  bool engine_running = false;
  bool paused = false;
  bool clipboard_access = true;
  bool secure_storage = false;
  bool storage_ok = false;
  bool lan_service = false;
  bool other_devices_online = false;
  bool automatic_updates = false;
  bool update_server = true;  // the build can check for updates at all (not in the report)
  // None: the settings name a sync method this version does not know.
  std::optional<format::SyncMethod> sync_method = format::SyncMethod::kFolder;
  LastSuccessfulSync last_successful_sync = LastSuccessfulSync::kNever;
  SupportIssueClass issue_class = SupportIssueClass::kNone;
  friend bool operator==(const SupportFacts&, const SupportFacts&) = default;
};

// What the collector reads from the running program, gathered by its caller.
struct SupportFactsInputs {
  bool engine_running = false;
  bool paused = false;
  bool keychain_ok = false;
  bool mesh_running = false;
  bool any_peer_online = false;
  bool storage_ok = false;
  std::uint64_t last_sync_ms = 0;  // 0: never
  std::uint64_t now_ms = 0;
  std::optional<std::string> last_sync_error;
  bool auto_update = false;
  bool update_server = true;
  std::string sync_mode;
  std::string webdav_url;
};

SupportFacts support_facts_collect(const SupportFactsInputs& in);

// The first keyword group found in the lower-cased error decides (permission before
// authentication, missing before unreachable); none when storage is fine or nothing was said.
SupportIssueClass classify_storage_problem(bool storage_ok, const std::optional<std::string>& error);

SupportHealth support_health_from(const SupportFacts& facts);

// The report's own words: "local_network", "shared_folder", "webdav", or "unknown".
std::string_view support_sync_method_word(std::optional<format::SyncMethod> m);
std::string_view last_successful_sync_word(LastSuccessfulSync s);
std::string_view support_issue_class_word(SupportIssueClass c);

}  // namespace kst::desktop::diagnostics
