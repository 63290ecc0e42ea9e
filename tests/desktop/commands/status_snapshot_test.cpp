/*
 * Checks the status record that the page polls, both as JSON text and through the helpers that
 * derive some of its fields. One snapshot is filled with distinctive values and compared with a
 * complete expected text, while a default one is checked by fragments. The remaining tests call
 * the helpers directly with boundary values, so a failure there explains a mismatch in the full
 * text.
 */
#include "desktop/commands/status_snapshot.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::commands {
namespace {

// Sets most fields to something other than their default and leaves the rest alone, so the
// expected text shows both. A field changed here has to be changed in kFilledText as well.
StatusSnapshot filled_snapshot() {
  StatusSnapshot s;
  s.device_id = "3fa2c81b";
  s.sync_root = status_sync_root("https://dav.example/kst", std::nullopt);
  s.vault_exists = true;
  s.key_stored = true;
  s.running = true;
  s.sync_pins = true;
  s.merge_progressive_selections = true;
  s.auto_update = true;
  s.update_frequency = "daily";
  s.update_available = "0.22.0";
  s.update_server = true;
  s.account_server = true;
  s.telemetry_server = true;
  s.last_update_check_ms = 1700000000000;
  // 1,572,864 bytes are one and a half MiB, and the text expects 1: the fraction is dropped.
  s.max_clip_mb = status_max_clip_mb(1'572'864);
  s.history_limit = 500;
  s.display_limit = 50;
  s.save_dir = "C:\\Users\\ada\\Downloads";
  s.auto_save_received = true;
  s.notifications = true;
  s.hotkey = "Ctrl+Shift+V";
  s.hotkey_enabled = true;
  // No stored mode and a skip setting of false derive "sync" with skipping off. Both fields are
  // taken from one result so that they cannot contradict each other.
  const SensitiveStatus sens = status_sensitive(std::nullopt, false);
  s.skip_sensitive = sens.skip_sensitive;
  s.sensitive_mode = sens.sensitive_mode;
  s.sensitive_ttl_minutes = 10;
  s.text_retention_days = 30;
  s.media_max_age_days = 7;
  s.auto_send_reports = true;
  s.ignore_patterns = {"^pw:", "secret"};
  s.autostart = true;
  s.peers_connected = 2;
  s.other_devices_seen = true;
  s.last_error = "Storage is offline.";
  s.last_error_kind = ErrorKind::kNetwork;
  // The poll was due at 1000 and the time is 1500, so the wait is written as 0 instead of a
  // wrapped unsigned difference.
  s.next_poll_in_ms = status_poll_in_ms(1000, 1500);
  // A stored 0 means there is no such time, and the text shows null for it.
  s.filesend_unreachable_since_ms = status_unreachable_since(0);
  // The largest 32-bit unsigned value, which would show up as -1 if the encoder went through a
  // signed 32-bit type.
  s.filesend_failed_attempts = 4294967295u;
  // With no poll planned the result is null, unlike the overdue poll above, which gives 0.
  s.filesend_next_poll_in_ms = status_poll_in_ms(std::nullopt, 1500);
  s.vault_trust_notice = vault::VaultTrustNotice{std::string(vault::kTrustNoticeStaleKey), "This device was removed."};
  s.receiving_mode = "always_ask";
  s.sync_mode = "webdav";
  s.webdav_url = "https://dav.example/kst";
  s.device_name = "Ada's Laptop";
  return s;
}

// The 57 keys in their fixed order, as the page reads them.
constexpr const char* kFilledText =
    R"({"app_version":"0.21.56","device_id":"3fa2c81b","sync_root":"webdav: https://dav.example/kst",)"
    R"("vault_exists":true,"key_stored":true,"needs_migration":false,"storage_attention":null,"running":true,)"
    R"("paused":false,"text_only":false,"sync_pins":true,"delete_everywhere":false,)"
    R"("merge_progressive_selections":true,"auto_update":true,"update_frequency":"daily",)"
    R"("update_available":"0.22.0","update_server":true,"account_server":true,"report_server":false,"telemetry_server":true,"last_update_check_ms":1700000000000,"max_clip_mb":1,"history_limit":500,"display_limit":50,)"
    R"("save_dir":"C:\\Users\\ada\\Downloads","auto_save_received":true,"notifications":true,)"
    R"("hotkey":"Ctrl+Shift+V","hotkey_enabled":true,"os":"windows","skip_sensitive":false,)"
    R"("sensitive_mode":"sync","sensitive_ttl_minutes":10,"sensitive_detection":"native",)"
    R"("sensitive_detection_note":"","text_retention_days":30,"media_max_age_days":7,"telemetry_enabled":false,)"
    R"("auto_send_reports":true,"ignore_patterns":["^pw:","secret"],"autostart":true,"last_sync_ms":0,)"
    R"("sync_ok":false,"peers_connected":2,"other_devices_seen":true,"last_error":"Storage is offline.",)"
    R"("last_error_kind":"network","next_poll_in_ms":0,"filesend_unreachable_since_ms":null,)"
    R"("filesend_failed_attempts":4294967295,"filesend_next_poll_in_ms":null,)"
    R"("vault_trust_notice":{"kind":"stale_key","text":"This device was removed."},)"
    R"("receiving_mode":"always_ask","sync_mode":"webdav","webdav_url":"https://dav.example/kst",)"
    R"("managed_lan_storage":false,)"
    R"("device_name":"Ada's Laptop"})";

TEST(StatusSnapshot, WritesItsFiftyFourKeysInOrder) {
  EXPECT_EQ(json::record_encode(filled_snapshot()), kFilledText);
  // Counts the keys in the value tree as well, so record_to_value has to yield the same 57 entries
  // that the text holds.
  const json::Value v = json::record_to_value(filled_snapshot());
  ASSERT_NE(v.if_object(), nullptr);
  EXPECT_EQ(v.if_object()->size(), 57u);
}

TEST(StatusSnapshot, FreshSnapshotHasFixedTextsAndNulls) {
  const std::string text = json::record_encode(StatusSnapshot{});
  // Several fragments span neighbouring keys, so they pin the order as well as the defaults. The
  // first begins with the opening brace and thereby fixes app_version as the first key.
  for (const char* part : {R"({"app_version":"0.21.56","device_id":"","sync_root":null,)", R"("os":"windows")",
                           R"("sensitive_detection":"native","sensitive_detection_note":"")", R"("last_sync_ms":0,)",
                           R"("last_error":null,"last_error_kind":null,"next_poll_in_ms":null,)",
                           R"("vault_trust_notice":null,"receiving_mode":"prompt_with_trusted_auto_accept")",
                           R"("sync_mode":"","webdav_url":null,)", R"("ignore_patterns":[],"autostart":false,")"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

TEST(StatusSnapshot, SensitiveFieldsFollowModeOrSkipSetting) {
  struct Case {
    // The stored mode, if there is one; nullopt leaves the decision to the skip setting.
    std::optional<std::string_view> mode;
    bool skip;
    bool want_skip;
    const char* want_mode;
  };
  // A stored mode wins over the skip setting: "off" skips although skip is false, and "local_only"
  // does not skip although skip is true. Only without a mode does skip decide, giving "off" for
  // true and "sync" for false.
  const Case cases[] = {
      {std::nullopt, true, true, "off"},         {std::nullopt, false, false, "sync"}, {"off", false, true, "off"},
      {"local_only", true, false, "local_only"}, {"sync", true, false, "sync"},
  };
  for (const auto& c : cases) {
    const SensitiveStatus s = status_sensitive(c.mode, c.skip);
    EXPECT_EQ(s.skip_sensitive, c.want_skip);
    EXPECT_EQ(s.sensitive_mode, c.want_mode);
  }
}

TEST(StatusSnapshot, DerivedNumbersAndRoot) {
  EXPECT_EQ(status_max_clip_mb(1'572'864), 1u);
  // One byte below a full MiB gives 0, so a small limit can be shown as 0 without being zero.
  EXPECT_EQ(status_max_clip_mb(1'048'575), 0u);
  EXPECT_EQ(status_max_clip_mb(2'097'152), 2u);
  // Due exactly now and already overdue both give 0; a poll due at 2500 seen at 1000 gives 1500.
  EXPECT_EQ(status_poll_in_ms(1000, 1000), std::optional<std::uint64_t>(0));
  EXPECT_EQ(status_poll_in_ms(500, 1000), std::optional<std::uint64_t>(0));
  EXPECT_EQ(status_poll_in_ms(2500, 1000), std::optional<std::uint64_t>(1500));
  EXPECT_EQ(status_poll_in_ms(std::nullopt, 1000), std::nullopt);
  EXPECT_EQ(status_unreachable_since(0), std::nullopt);
  EXPECT_EQ(status_unreachable_since(1700000000000), std::optional<std::uint64_t>(1700000000000));
  // A WebDAV address takes precedence over a local folder and gets the "webdav: " prefix. An empty
  // address counts as none, and with no folder either the root is null.
  EXPECT_EQ(status_sync_root("https://h/dav", std::string_view("D:\\Sync")), "webdav: https://h/dav");
  EXPECT_EQ(status_sync_root("", std::string_view("D:\\Sync")), "D:\\Sync");
  EXPECT_EQ(status_sync_root("", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kst::desktop::commands
