/*
 * Boils the program's raw readings down to a small set of facts, and those facts down to the
 * health rows a user reads and fixed words for a few of them. support_facts_collect fills the
 * facts and has classify_storage_problem reduce the sync error to a class. support_health_from
 * builds one row per subject from the facts and derives the overall verdict from the row statuses
 * alone. The functions keep no state and read no clock; the current time comes in with the inputs.
 */
#include "desktop/diagnostics/support_facts.hpp"

#include <algorithm>
#include <array>

namespace kst::desktop::diagnostics {
namespace {

// Upper ends of the age bands for the last sync: five minutes, an hour and a day. A limit belongs
// to the nearer band, so an age of 300000 ms is recent and 300001 ms is within one hour.
constexpr std::uint64_t kRecentMs = 300'000;
constexpr std::uint64_t kHourMs = 3'600'000;
constexpr std::uint64_t kDayMs = 86'400'000;

// The texts are copied into the row, so it does not depend on the views passed in. Without an
// action the row carries an empty one, as the rows with status kOk do.
HealthCheck check(HealthStatus status, std::string_view title, std::string detail, std::string_view action = {}) {
  return {status, std::string(title), std::move(detail), std::string(action)};
}

// Stopped is tested before paused: when both hold, the row reports the problem, since resuming
// does not start a stopped engine.
HealthCheck service_row(const SupportFacts& f) {
  if (!f.engine_running)
    return check(HealthStatus::kProblem, "Syncing is not running",
                 "Kestralon is open, but its sync service is stopped.",
                 "Restart Kestralon. If it stops again, email the support report below.");
  if (f.paused)
    return check(HealthStatus::kWarning, "Syncing is paused",
                 "New clips will stay on this computer until syncing is resumed.",
                 "Choose Resume syncing at the top of Settings.");
  return check(HealthStatus::kOk, "Kestralon is running", "The background sync service is active.");
}

// Returns views of string literals, valid for the whole run of the program. The switch has no
// default, so a compiler can warn when a new class has no case; the last return covers a value
// outside the enum.
std::string_view storage_action(const SupportFacts& f) {
  switch (f.issue_class) {
    case SupportIssueClass::kNone:
      return "";
    case SupportIssueClass::kStoragePermission:
      return "Check that Kestralon can read and write its storage location.";
    case SupportIssueClass::kAuthentication:
      return "Check the WebDAV username, password, or app token.";
    case SupportIssueClass::kStorageUnreachable:
      // With local-network sync there is no chosen server or drive to bring online, so the advice
      // is about the program itself.
      return f.sync_method == format::SyncMethod::kLanOnly ? "Restart Kestralon and try syncing again."
                                                           : "Make sure the selected storage or server is online.";
    case SupportIssueClass::kStorageMissing:
      return "Reconnect the drive or cloud folder, then try again.";
    case SupportIssueClass::kSetupProblem:
      return "Open Sync and storage and check the selected sync method.";
    case SupportIssueClass::kOtherSyncProblem:
      return "Choose Try syncing now. If it still fails, email the support report below.";
  }
  return "";
}

HealthCheck storage_row(const SupportFacts& f) {
  // Must stay the first test: the code below reads the value inside the optional.
  if (!f.sync_method)
    return check(HealthStatus::kProblem, "The sync method is not recognised",
                 "The settings name a sync method this version of Kestralon does not know.",
                 "Open Sync and storage and choose the sync method again.");
  const bool lan = f.sync_method == format::SyncMethod::kLanOnly;
  const std::string name(format::sync_method_label(*f.sync_method));
  if (f.storage_ok)
    return lan ? check(HealthStatus::kOk, "Local Kestralon storage is working",
                       "This computer can use its private Kestralon storage.")
               : check(HealthStatus::kOk, "Sync storage is reachable", "Sync method: " + name + ".");
  // No error so far and no sync yet means that nothing has been tried, which is no failure. After
  // an earlier successful sync, the same reading is reported as a problem, with an empty action
  // because the class is kNone.
  if (f.issue_class == SupportIssueClass::kNone && f.last_successful_sync == LastSuccessfulSync::kNever)
    return check(HealthStatus::kInfo, "Waiting for the first sync check", "Sync method: " + name + ".",
                 "Choose Check again in a moment.");
  return lan ? check(HealthStatus::kProblem, "Local Kestralon storage needs attention",
                     "This computer cannot currently use its private Kestralon storage.", storage_action(f))
             : check(HealthStatus::kProblem, "Sync storage cannot be reached",
                     "Kestralon cannot currently use " + name + ".", storage_action(f));
}

// A stopped service is a problem, but finding no other device is only information and does not
// change the overall verdict.
HealthCheck lan_row(const SupportFacts& f) {
  if (!f.lan_service)
    return check(HealthStatus::kProblem, "Local-network connection is stopped",
                 "This computer is not currently looking for your other Kestralon devices.",
                 "Restart Kestralon, then check again.");
  if (f.other_devices_online)
    return check(HealthStatus::kOk, "Another device is online",
                 "Kestralon found at least one connected device on this network.");
  return check(HealthStatus::kInfo, "No other device is online right now",
               "This is normal when your other devices are asleep, closed, or on another network.",
               "Open Kestralon on another device connected to the same network.");
}

// The row speaks of installing, which is what the setting switches; checking has a switch of its
// own, and a build with no update server checks nothing at all.
HealthCheck update_row(const SupportFacts& f) {
  // Tested before the automatic setting, which is collected separately and may be on in a build
  // that has no server to update from.
  if (!f.update_server)
    return check(HealthStatus::kInfo, "This build does not check for updates", "It has no update server.",
                 "Install newer versions from https://kestralon.app/updates/ over this one.");
  if (f.automatic_updates)
    return check(HealthStatus::kOk, "Updates install automatically",
                 "Kestralon will install signed updates when they become available.");
  return check(HealthStatus::kInfo, "Updates are installed when you choose",
               "Kestralon does not install updates on its own.", "Choose Check for updates below.");
}

}  // namespace

// Maps a free error text to a class by looking for known words in it, so that the facts carry the
// class and not the message. Without an error the class is kNone even when the storage failed; an
// error with no known word is kOtherSyncProblem.
SupportIssueClass classify_storage_problem(bool storage_ok, const std::optional<std::string>& error) {
  if (storage_ok || !error) return SupportIssueClass::kNone;
  // The words below are in lower case, so the text has to be lowered before the search.
  std::string lower = *error;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  struct Group {
    std::initializer_list<std::string_view> words;
    SupportIssueClass cls;
  };
  // The order decides, as the first group with a word in the text wins: "403 permission denied" is
  // a permission problem, not a sign-in one, and "vault not found" is missing storage, not a setup
  // problem.
  const std::array<Group, 5> groups{{
      {{"permission", "access denied"}, SupportIssueClass::kStoragePermission},
      {{"authentication", "unauthorized", "401", "403"}, SupportIssueClass::kAuthentication},
      {{"not found", "no such file", "missing"}, SupportIssueClass::kStorageMissing},
      {{"timeout", "timed out", "unreachable", "connection refused", "dns"}, SupportIssueClass::kStorageUnreachable},
      {{"vault", "decrypt", "corrupt", "setup"}, SupportIssueClass::kSetupProblem},
  }};
  for (const auto& g : groups)
    for (auto w : g.words)
      if (lower.find(w) != std::string::npos) return g.cls;
  return SupportIssueClass::kOtherSyncProblem;
}

SupportFacts support_facts_collect(const SupportFactsInputs& in) {
  SupportFacts f;
  f.engine_running = in.engine_running;
  f.paused = in.paused;
  f.secure_storage = in.keychain_ok;
  f.lan_service = in.mesh_running;
  // Joined with mesh_running so that a peer flag left over from before the mesh stopped cannot
  // show a device as online.
  f.other_devices_online = in.mesh_running && in.any_peer_online;
  f.storage_ok = in.storage_ok;
  f.automatic_updates = in.auto_update;
  f.update_server = in.update_server;
  // No method in force leaves sync_method empty, which storage_row reports as not recognised and
  // support_sync_method_word as "unknown".
  auto method = format::sync_method_in_force(in.sync_mode, in.webdav_url);
  f.sync_method = method ? std::optional<format::SyncMethod>(*method) : std::nullopt;
  // Zero stands for no sync yet and leaves the field at its initial value.
  if (in.last_sync_ms != 0) {
    // The times are unsigned, so a clock set back would make the difference wrap to a huge age.
    // With a last sync at 5000 and now at 4000 the age is 0, which counts as recent.
    const std::uint64_t age = in.now_ms > in.last_sync_ms ? in.now_ms - in.last_sync_ms : 0;
    f.last_successful_sync = age <= kRecentMs ? LastSuccessfulSync::kRecent
                             : age <= kHourMs ? LastSuccessfulSync::kWithinOneHour
                             : age <= kDayMs  ? LastSuccessfulSync::kWithinOneDay
                                              : LastSuccessfulSync::kOverOneDay;
  }
  f.issue_class = classify_storage_problem(in.storage_ok, in.last_sync_error);
  return f;
}

// The rows come in a fixed order, and the verdict is taken only after the last one has been added,
// so a new row must be pushed before `attention` is worked out.
SupportHealth support_health_from(const SupportFacts& f) {
  SupportHealth h;
  h.checks.push_back(service_row(f));
  h.checks.push_back(f.clipboard_access ? check(HealthStatus::kOk, "Clipboard access is working",
                                                "Kestralon can watch for newly copied items.")
                                        : check(HealthStatus::kProblem, "Clipboard access is unavailable",
                                                "Kestralon cannot see newly copied items in this desktop session.",
                                                "Check clipboard permissions, then restart Kestralon."));
  h.checks.push_back(f.secure_storage
                         ? check(HealthStatus::kOk, "Secure storage is working",
                                 "The operating system can safely store and retrieve Kestralon keys.")
                         : check(HealthStatus::kProblem, "Secure storage needs attention",
                                 "The operating system did not complete a safe key-storage test.",
                                 "Unlock your computer's password manager or keychain, then check again."));
  h.checks.push_back(storage_row(f));
  // An empty sync_method compares unequal to any method, so an unrecognised one gets no
  // local-network row.
  if (f.sync_method == format::SyncMethod::kLanOnly) h.checks.push_back(lan_row(f));
  h.checks.push_back(update_row(f));
  // kInfo does not count: a computer waiting for its first check, or with no other device online,
  // can still be told that everything looks good.
  const bool attention = std::any_of(h.checks.begin(), h.checks.end(), [](const HealthCheck& c) {
    return c.status == HealthStatus::kWarning || c.status == HealthStatus::kProblem;
  });
  h.overall = attention ? HealthOverall::kAttention : HealthOverall::kGood;
  h.title = attention ? "Kestralon found something to check" : "Everything looks good";
  h.summary = attention ? "Follow the suggestion beside each highlighted item."
                        : "The main clipboard, storage, and connection checks passed.";
  return h;
}

// These words are separate from the labels shown to users, so a label can be reworded without
// changing them.
std::string_view support_sync_method_word(std::optional<format::SyncMethod> m) {
  if (!m) return "unknown";
  switch (*m) {
    case format::SyncMethod::kLanOnly:
      return "local_network";
    case format::SyncMethod::kFolder:
      return "shared_folder";
    case format::SyncMethod::kWebdav:
      return "webdav";
  }
  return "unknown";
}

// The enum value is the index, so the words must stand in the order of the enumerators. A value
// past the end gives the last word and does not read outside the table.
std::string_view last_successful_sync_word(LastSuccessfulSync s) {
  constexpr std::array<std::string_view, 5> kWords{"never", "recent", "within_one_hour", "within_one_day",
                                                   "over_one_day"};
  return kWords[std::min<std::size_t>(static_cast<std::size_t>(s), kWords.size() - 1)];
}

// Indexed like the table above: a new class needs its word at the same position and a larger
// array, or it would be clamped to "other_sync_problem".
std::string_view support_issue_class_word(SupportIssueClass c) {
  constexpr std::array<std::string_view, 7> kWords{
      "none",          "storage_permission", "authentication", "storage_unreachable", "storage_missing",
      "setup_problem", "other_sync_problem"};
  return kWords[std::min<std::size_t>(static_cast<std::size_t>(c), kWords.size() - 1)];
}

}  // namespace kst::desktop::diagnostics
