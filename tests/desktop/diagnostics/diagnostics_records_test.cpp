/*
 * Pins the JSON of the diagnostics snapshot, the health, report and self-heal records and the
 * reliability counters, and the reading of a Pulse. One sample snapshot is written in two ways:
 * record_encode keeps the record's own key order, while diagnostics_to_json builds a value whose
 * objects are written with sorted keys. The Pulse test runs a table of inputs through one helper
 * and expects either the same full record or an exact error text.
 */
#include "desktop/diagnostics/diagnostics_records.hpp"

#include <gtest/gtest.h>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/write.hpp"

namespace kst::desktop::diagnostics {
namespace {

// Sets only some of the fields, so the expected texts also pin the defaults of the rest. Both
// snapshot tests use it, which lets their texts differ in key order alone.
DiagnosticsSnapshot sample_snapshot() {
  DiagnosticsSnapshot d;
  d.app_version = "0.21.56";
  d.keychain_ok = true;
  d.key_protection_rows = {"tpm: sealed"};
  d.pending_deletes = {{"0badf00d", 4}};
  d.account_email = "ada@example.com";
  d.vault_version = 3;
  d.key_epoch = 2;
  // The addresses, the last seen time and the vector flag stay at their defaults and come out as
  // an empty array, null and false.
  mesh::PeerStatusRow peer;
  peer.device_id = "0badf00d";
  peer.name = "Lap";
  peer.online = true;
  peer.trusted = true;
  peer.identity_confirmed = mesh::IdentityConfirmed::kYes;
  peer.waiting = 7;
  peer.reach = mesh::Reach::kTwoWay;
  d.peers = {peer};
  // The time in milliseconds does not fit in 32 bits, so a narrower field would change the number
  // in the expected text.
  d.recent_errors = {{1700000000000, "sync", "offline"}};
  d.reliability = {{"lan_reconnects", 3}};
  d.log_path = "/tmp/kestralon.log";
  return d;
}

// The `diagnostics` command's answer, as the command table writes it.
TEST(DiagnosticsRecords, ViewKeepsTheRecordOrder) {
  // Enums are written as words, such as "yes" and "two_way", and unset optionals as null. The keys
  // are in camel case except at_ms inside recentErrors, which a reader has to match as it stands.
  EXPECT_EQ(json::record_encode(sample_snapshot()),
            R"({"appVersion":"0.21.56","osVersion":"","keychainOk":true,"keychainDetail":"","keyProtection":"",)"
            R"("keyProtectionDetail":"","keyProtectionHardware":false,"keyProtectionRows":["tpm: sealed"],)"
            R"("pendingDeletes":[{"deviceId":"0badf00d","count":4}],"accountLinked":false,)"
            R"("accountEmail":"ada@example.com","accountPendingEmail":null,"keyDrift":"","filesendKeyPrefix":"",)"
            R"("deviceId":"","vaultVersion":3,"keyEpoch":2,"trustedDeviceCount":0,"thisDeviceListed":false,)"
            R"("proofPresent":false,"lastHealResult":"","lastHealAt":0,"nextHealAllowedInS":0,)"
            R"("vaultBackupPresent":false,"vaultBackupDevices":0,"deviceIdentityCreatedAt":0,)"
            R"("deviceIdentityRegenerated":false,"clipboardBackend":"","clipboardBackendDetail":"",)"
            R"("clipboardCaptureAvailable":false,"sensitiveDetection":"","lanEnabled":false,"lanAdvertising":"",)"
            R"("lanBrowsing":false,"peersConnected":0,"lastLanPeer":null,"peers":[{"deviceId":"0badf00d",)"
            R"("name":"Lap","online":true,"trusted":true,"identityConfirmed":"yes","addresses":[],"waiting":7,)"
            R"("reach":"two_way","lastSeenSecs":null,"vectorKnown":false}],"syncRoot":null,"syncBackend":"",)"
            R"("lastSyncMs":0,"syncOk":false,"lastError":null,"sendLog":[],"transport":"","p2pSupported":false,)"
            R"("p2pState":"","p2pLinks":0,"p2pFailures":0,"p2pLastFailure":null,"forcedTransport":null,)"
            R"("recentErrors":[{"at_ms":1700000000000,"context":"sync","message":"offline"}],)"
            R"("reliability":[{"name":"lan_reconnects","value":3}],"crashLastRun":null,"crashBacktrace":null,)"
            R"("verboseLogging":false,"logPath":"/tmp/kestralon.log","autoSendReports":false})");
}

TEST(DiagnosticsRecords, ReportValueSortsEveryObject) {
  const json::Value v = diagnostics_to_json(sample_snapshot());
  // The lines below use the pointer, so a value that is not an object has to end the test here.
  ASSERT_NE(v.if_object(), nullptr);
  // Counts the top-level keys only, not those of nested objects. A field added to the snapshot
  // changes this number and both expected texts.
  EXPECT_EQ(v.if_object()->size(), 57u);
  // The order goes by byte value, so capitals come before small letters: keyProtection stands
  // before keychainDetail because P is lower than c. Nested objects are sorted too, which puts
  // count before deviceId in pendingDeletes.
  EXPECT_EQ(json::write(v),
            R"({"accountEmail":"ada@example.com","accountLinked":false,"accountPendingEmail":null,)"
            R"("appVersion":"0.21.56","autoSendReports":false,"clipboardBackend":"","clipboardBackendDetail":"",)"
            R"("clipboardCaptureAvailable":false,"crashBacktrace":null,"crashLastRun":null,"deviceId":"",)"
            R"("deviceIdentityCreatedAt":0,"deviceIdentityRegenerated":false,"filesendKeyPrefix":"",)"
            R"("forcedTransport":null,"keyDrift":"","keyEpoch":2,"keyProtection":"","keyProtectionDetail":"",)"
            R"("keyProtectionHardware":false,"keyProtectionRows":["tpm: sealed"],"keychainDetail":"",)"
            R"("keychainOk":true,"lanAdvertising":"","lanBrowsing":false,"lanEnabled":false,"lastError":null,)"
            R"("lastHealAt":0,"lastHealResult":"","lastLanPeer":null,"lastSyncMs":0,)"
            R"("logPath":"/tmp/kestralon.log","nextHealAllowedInS":0,"osVersion":"","p2pFailures":0,)"
            R"("p2pLastFailure":null,"p2pLinks":0,"p2pState":"","p2pSupported":false,"peers":[{"addresses":[],)"
            R"("deviceId":"0badf00d","identityConfirmed":"yes","lastSeenSecs":null,"name":"Lap","online":true,)"
            R"("reach":"two_way","trusted":true,"vectorKnown":false,"waiting":7}],"peersConnected":0,)"
            R"("pendingDeletes":[{"count":4,"deviceId":"0badf00d"}],"proofPresent":false,)"
            R"("recentErrors":[{"at_ms":1700000000000,"context":"sync","message":"offline"}],)"
            R"("reliability":[{"name":"lan_reconnects","value":3}],"sendLog":[],"sensitiveDetection":"",)"
            R"("syncBackend":"","syncOk":false,"syncRoot":null,"thisDeviceListed":false,"transport":"",)"
            R"("trustedDeviceCount":0,"vaultBackupDevices":0,"vaultBackupPresent":false,"vaultVersion":3,)"
            R"("verboseLogging":false})");
}

TEST(DiagnosticsRecords, EmptyRecentErrorsIsAnEmptyArray) {
  // The fragment covers two neighbouring keys, so it pins that both lists are written as empty
  // arrays, not null, and that reliability follows directly.
  EXPECT_NE(json::record_encode(DiagnosticsSnapshot{}).find(R"("recentErrors":[],"reliability":[])"),
            std::string::npos);
}

TEST(DiagnosticsRecords, HealthAndReportRecords) {
  // The checks keep the order they are given in, and a check with nothing to do still writes its
  // action, as an empty string.
  const SupportHealth h{HealthOverall::kAttention,
                        "Kestralon found something to check",
                        "Follow the suggestion beside each highlighted item.",
                        {{HealthStatus::kProblem, "Storage", "The folder is offline.", "Reconnect the drive."},
                         {HealthStatus::kOk, "Clipboard", "Capture works.", ""}}};
  EXPECT_EQ(json::record_encode(h),
            R"({"overall":"attention","title":"Kestralon found something to check",)"
            R"("summary":"Follow the suggestion beside each highlighted item.","checks":[{"status":"problem",)"
            R"("title":"Storage","detail":"The folder is offline.","action":"Reconnect the drive."},)"
            R"({"status":"ok","title":"Clipboard","detail":"Capture works.","action":""}]})");
  // The expected words carry their own quotes, because an enum encoded alone is a complete JSON
  // string.
  const std::pair<HealthStatus, const char*> words[] = {{HealthStatus::kOk, "\"ok\""},
                                                        {HealthStatus::kInfo, "\"info\""},
                                                        {HealthStatus::kWarning, "\"warning\""},
                                                        {HealthStatus::kProblem, "\"problem\""}};
  for (auto [s, w] : words) EXPECT_EQ(json::record_encode(s), w);
  // The size is in bytes, not characters: the accented letter takes two bytes in UTF-8, so the six
  // characters make 7. That letter is written as it is, while the line break is escaped.
  EXPECT_EQ(json::record_encode(ReportPreview{"héllo\n", 7, ReportKind::kCrash, "reports.example.org"}),
            R"({"text":"héllo\n","bytes":7,"kind":"crash","destination":"reports.example.org"})");
  EXPECT_EQ(json::record_encode(ReportPreview{"x", 1, ReportKind::kManual, std::nullopt}),
            R"({"text":"x","bytes":1,"kind":"manual","destination":null})");
  EXPECT_EQ(json::record_encode(ReportKind::kAuto), "\"auto\"");
  // Having no notice is a bare null, not an object with empty fields.
  EXPECT_EQ(json::record_encode(std::optional<SelfHealNotice>{}), "null");
  EXPECT_EQ(
      json::record_encode(SelfHealNotice{"vault proof", "Kestralon repaired this device's proof.", 1700000000000}),
      R"({"what":"vault proof","sentence":"Kestralon repaired this device's proof.","at_ms":1700000000000})");
}

// Goes through a parsed value, as the commands' arguments do in the tests of the dedupe commands,
// and returns a decode error as a Result so that the table can compare its text.
Result<Pulse> pulse_from_text(std::string_view text) {
  KST_TRY(auto v, json::parse(text));
  return json::record_decode_value<Pulse>(v);
}

TEST(DiagnosticsRecords, PulseReading) {
  // 4294967295 is the largest value a u32 holds, so the good cases sit on the limit and the case
  // with 4294967296 lies one past it.
  const Pulse full{true, false, true, true, 4294967295u, 2};
  // Unlike WorkspaceInput, a Pulse refuses an unknown key and has no optional fields. When several
  // are missing, the first in record order is named: the input with three of the six keys lacks
  // header_has_layout, frame_callback and script_errors, and the error names header_has_layout. A
  // number is not taken for a boolean, and an array must have exactly six elements.
  struct Case {
    const char* json;
    const char* error;  // null: reads as `full`
  };
  const Case cases[] = {
      {R"({"visible":true,"focused":false,"header_has_layout":true,"frame_callback":true,)"
       R"("script_errors":4294967295,"rejected_promises":2})",
       nullptr},
      {R"([true,false,true,true,4294967295,2])", nullptr},
      {R"({"visible":true,"focused":false,"header_has_layout":true,"frame_callback":true,)"
       R"("script_errors":4294967295,"rejected_promises":2,"extra":1})",
       "unknown field `extra`, expected one of `visible`, `focused`, `header_has_layout`, `frame_callback`, "
       "`script_errors`, `rejected_promises`"},
      {R"({"visible":true,"focused":false,"header_has_layout":true,"frame_callback":true,)"
       R"("script_errors":4294967296,"rejected_promises":2})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"visible":true,"focused":false,"header_has_layout":true,"frame_callback":true,)"
       R"("script_errors":-1,"rejected_promises":2})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"visible":1,"focused":false,"header_has_layout":true,"frame_callback":true,)"
       R"("script_errors":0,"rejected_promises":2})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"focused":false,"visible":true,"rejected_promises":2})", "missing field `header_has_layout`"},
      {R"([true,false,true,true,0])", "invalid length 5, expected struct Pulse with 6 elements"},
      {R"([true,false,true,true,0,0,0])", "invalid length 7, expected fewer elements in array"},
      {R"("pulse")", "invalid type: string \"pulse\", expected struct Pulse"},
  };
  for (const auto& c : cases) {
    const Result<Pulse> p = pulse_from_text(c.json);
    if (!c.error) {
      // The value is read on the next line, so a failed decode ends the test here and prints the
      // input together with its error.
      ASSERT_TRUE(p.ok()) << c.json << ": " << p.error().message();
      EXPECT_EQ(*p, full);
    } else {
      // The error may be read only once the decode is known to have failed.
      ASSERT_FALSE(p.ok()) << c.json;
      EXPECT_EQ(p.error().message(), c.error) << c.json;
    }
  }
}

// Writes the same list directly and by way of a JSON value. The two texts can be equal because
// name comes before value both in the record and in sorted order. A counter at 0 is still listed.
TEST(DiagnosticsRecords, ReliabilityCounterSameFormAsTextAndAsValue) {
  const std::vector<ReliabilityCounter> counters = {{"lan_reconnects", 0}, {"backend_retries", 4}};
  const std::string want = R"([{"name":"lan_reconnects","value":0},{"name":"backend_retries","value":4}])";
  EXPECT_EQ(json::record_encode(counters), want);
  EXPECT_EQ(json::write(json::record_to_value(counters)), want);
}

}  // namespace
}  // namespace kst::desktop::diagnostics
