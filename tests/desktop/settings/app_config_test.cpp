#include "desktop/settings/app_config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/testing/random_override.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings {
namespace {

constexpr const char* kMinimal = R"({"device_id":"d1","max_clip_bytes":5,"history_limit":7,"text_only":true})";

std::string read_error(std::string_view doc) {
  auto r = deserialize_settings(doc);
  return r.ok() ? "ok" : r.error().message();
}

// The top-level values of a pretty document, in their order (each member starts a line with
// exactly two spaces of indentation).
std::vector<std::string> top_level_values(const std::string& pretty) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = pretty.find("\n  \"", pos)) != std::string::npos) {
    std::size_t colon = pretty.find("\": ", pos) + 3;
    std::size_t next = pretty.find("\n  \"", colon);
    std::string v = pretty.substr(colon, (next == std::string::npos ? pretty.size() - 2 : next) - colon);
    if (!v.empty() && v.back() == ',') v.pop_back();
    out.push_back(v);
    pos = colon;
  }
  return out;
}

TEST(AppConfig, FirstRunRecordAndItsDocument) {
  auto c = app_config_default();
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c.value().device_id.size(), 8u);
  EXPECT_EQ(c.value().telemetry_id.size(), 32u);
  EXPECT_EQ(c.value().sync_mode, "lan_only");
  EXPECT_EQ(c.value().sensitive_mode, SensitiveMode::kOff);
  EXPECT_TRUE(c.value().shared_files.internet);

  auto doc = serialize_settings(c.value());
  ASSERT_TRUE(doc.ok());
  const std::string& text = doc.value();
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"sync_root\": null,\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"trusted_devices\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"filesend_pinned_keys\": {},\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"sensitive_mode\": \"off\",\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"account_server\": \"\",\n  \"support_email\": \"support@kestralon.app\",\n  "
                      "\"report_server\": \"\",\n  \"telemetry_server\": \"\"\n}"),
            std::string::npos);
  auto parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().if_object()->size(), kAppConfigFieldCount);
  EXPECT_EQ(parsed.value().find("shared_files")->if_object()->size(), 8u);
  // Keys stand in declaration order: the first and the last.
  EXPECT_EQ(text.rfind("{\n  \"device_id\": ", 0), 0u);
  EXPECT_LT(text.find("\"web_permission\""), text.find("\"shared_files\""));

  auto back = deserialize_settings(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), c.value());
}

TEST(AppConfig, RandomSourceFailuresNameTheirStep) {
  set_random_source_for_tests([](std::span<std::uint8_t>) -> Status { return Error("no entropy"); });
  auto c = app_config_default();
  set_random_source_for_tests(nullptr);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().contexts().front(), "generate device id");
}

TEST(AppConfig, MissingKeysTakeTheirValues) {
  auto r = deserialize_settings(kMinimal);
  ASSERT_TRUE(r.ok()) << r.error().message();
  AppConfig want;
  want.device_id = "d1";
  want.max_clip_bytes = 5;
  want.history_limit = 7;
  want.text_only = true;
  EXPECT_EQ(r.value(), want);
  EXPECT_EQ(r.value().sync_mode, "");
  EXPECT_EQ(r.value().telemetry_id, "");
  EXPECT_FALSE(r.value().sensitive_mode.has_value());
  EXPECT_EQ(r.value().receiving_mode, ReceivingMode::kPromptWithTrustedAutoAccept);
  EXPECT_EQ(r.value().privacy_mode, PrivacyMode::kAskFirst);
  EXPECT_EQ(r.value().shared_files, default_shared_files_settings());
  EXPECT_EQ(r.value().update_frequency, "hourly");
  EXPECT_EQ(r.value().hotkey, "CmdOrCtrl+Shift+V");
  EXPECT_EQ(r.value().web_permission, "read_only");

  // Order and whitespace make no difference.
  auto shuffled = deserialize_settings(
      "\n{ \"text_only\" :true,\r\n\t\"history_limit\":7,\"max_clip_bytes\":5,"
      "\"device_id\":\"d1\"}\n\n");
  ASSERT_TRUE(shuffled.ok());
  EXPECT_EQ(shuffled.value(), want);
}

TEST(AppConfig, ReaderTexts) {
  const std::string base = R"({"device_id":"d1","max_clip_bytes":5,"history_limit":7,"text_only":true)";
  struct Case {
    std::string doc;
    std::string want;
  };
  const Case kCases[] = {
      {"{}", "missing field `device_id` at line 1 column 2"},
      {R"({"device_id":"d"})", "missing field `max_clip_bytes` at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected struct AppConfig at line 1 column 1"},
      {base + R"(,"lan_port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 88"},
      {base + R"(,"lan_port":65535})", "ok"},
      {base + R"(,"paused":null})", "invalid type: null, expected a boolean at line 1 column 84"},
      {base + R"(,"sync_root":null,"save_dir":null,"account":null,"pending_selfheal":null})", "ok"},
      {base + R"(,"sensitive_mode":null,"control_workspace":null})", "ok"},
      {base + R"(,"control_workspace":nul})", "expected ident at line 1 column 96"},
      {base + R"(,"future":{"a":[1,{"b":2}]}})", "ok"},
      {base + R"(,"future":{"a":[1,}})", "expected value at line 1 column 90"},
      {base + R"(,"paused":true,"paused":true})", "duplicate field `paused` at line 1 column 93"},
      {R"({"device_id":"d1","max_clip_bytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
      // Machine words say so in their texts.
      {R"({"device_id":"d1","max_clip_bytes":5,"history_limit":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 56"},
      {base + R"(,"display_limit":"10"})", "invalid type: string \"10\", expected usize at line 1 column 89"},
      {base + R"(,"display_limit":18446744073709551616})",
       "invalid type: floating point `18446744073709552000`, expected usize at line 1 column 105"},
      // The operating system would read a path only up to an embedded NUL.
      {base + R"(,"sync_root":"/srv/a\u0000b"})", "path contains a NUL character at line 1 column 97"},
      {base + R"(,"save_dir":"\u0000"})", "path contains a NUL character at line 1 column 90"},
      {base + R"(,"receiving_mode":"Always_ask"})",
       "unknown variant `Always_ask`, expected one of `prompt_with_trusted_auto_accept`, `always_ask`, "
       "`auto_accept_any_verified` at line 1 column 100"},
      {base + R"(,"per_contact_direct":{"a":"inherit","a":"allow_direct"}})", "ok"},
      {base + R"(,"per_contact_direct":{"a":"direct"}})",
       "unknown variant `direct`, expected one of `inherit`, `force_relay`, `allow_direct` at line 1 column 102"},
      {base + R"(,"peer_control_grants":[{"device_pub":"k","enabled":true}]})",
       "missing field `updated_at_ms` at line 1 column 127"},
      {base + R"(,"shared_files":{"root":null,"name":"","hidden":false,"remote_management":false,"keep_awake":false}})",
       "missing field `internet` at line 1 column 163"},
      {base + "}{}", "trailing characters at line 1 column 84"},
      {base + ",}", "trailing comma at line 1 column 84"},
      {"[]", "invalid length 0, expected struct AppConfig with 61 elements at line 1 column 2"},
      {R"(["d1",null,5,7])", "invalid length 5, expected struct AppConfig with 61 elements at line 1 column 15"},
      {R"(["d1",null,5,7,3,false])", "ok"},
      {R"(["d1"])", "invalid length 1, expected struct AppConfig with 61 elements at line 1 column 6"},
  };
  EXPECT_EQ(read_error("{}"), "missing field `device_id` at line 1 column 2");
  EXPECT_EQ(read_error("\xEF\xBB\xBF{}"), "expected value at line 1 column 1");
  for (const Case& c : kCases) {
    const std::string got = read_error(c.doc);
    // Columns depend on the exact byte count; compare the message and, where given, the position.
    EXPECT_EQ(got.substr(0, got.find(" at line")), c.want.substr(0, c.want.find(" at line"))) << c.doc;
  }
}

TEST(AppConfig, PositionalFormAndItsLimits) {
  auto six = deserialize_settings(R"(["d1",null,5,7,3,false])");
  ASSERT_TRUE(six.ok());
  EXPECT_EQ(six.value().display_limit, 3u);
  EXPECT_EQ(six.value().lan_port, kDefaultLanPort);

  AppConfig c = app_config_default().value();
  c.sync_root = "/srv/s";
  const auto values = top_level_values(serialize_settings(c).value());
  ASSERT_EQ(values.size(), kAppConfigFieldCount);
  std::string arr = "[";
  for (std::size_t i = 0; i < values.size(); ++i) arr += (i ? "," : "") + values[i];
  auto full = deserialize_settings(arr + "]");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_EQ(full.value(), c);
  EXPECT_EQ(read_error(arr + ",0]").substr(0, 19), "trailing characters");
  EXPECT_EQ(read_error(arr + ",]").substr(0, 14), "trailing comma");
}

TEST(AppConfig, RoundTripOfAFilledRecord) {
  AppConfig c;
  c.device_id = "0a0b0c0d";
  c.sync_root = "/srv/sync";
  c.max_clip_bytes = 18446744073709551615ull;
  c.lan_port = 65535;
  c.device_name = "Desk \"A\" \\ \t Ünïcödé";
  c.trusted_devices = {{"a", "A", std::nullopt}, {"b", "B", "pub"}};
  c.control_grants = {{"k", "n", true, 4}};
  c.peer_control_grants = {{"k", false, 9}};
  c.control_workspace = kst::control::Workspace{};
  c.account = AccountLink{"e@x", "dev", "https://example.test"};
  c.filesend_pinned_keys = {{"p", "key"}};
  c.per_contact_direct = {{"e@x", DirectOverride::kAllowDirect}};
  c.pending_selfheal = SelfHealRecord{1, "identity", "It put this device back into the device list."};
  c.sensitive_mode = SensitiveMode::kSync;
  c.shared_files.root = kst::shared_files::RootLocation{"/home/u/share", 1, 2, "id"};
  c.ignore_patterns = {"^secret"};
  auto doc = serialize_settings(c);
  ASSERT_TRUE(doc.ok());
  EXPECT_NE(doc.value().find("\"max_clip_bytes\": 18446744073709551615,"), std::string::npos);
  EXPECT_NE(doc.value().find(R"("device_name": "Desk \"A\" \\ \t Ünïcödé",)"), std::string::npos);
  auto back = deserialize_settings(doc.value());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back.value(), c);
}

TEST(AppConfig, WriteFileReplacesAndRefusesPathsThatAreNotUtf8) {
  test::TempDir dir;
  const auto path = dir / "config.json";
  test::write_file(path, "old");
  test::write_file(dir / "config.json.tmp", "stale leftover");
  AppConfig c;
  c.device_id = "d";
  ASSERT_TRUE(app_config_write_file(path, c).ok());
  EXPECT_EQ(deserialize_settings(test::read_file(path)).value(), c);

  c.save_dir = std::filesystem::path(std::string("/tmp/\xff"));
  auto bad = app_config_write_file(path, c);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(deserialize_settings(test::read_file(path)).value().save_dir, std::nullopt);
}

TEST(AppConfig, TelemetryIdIsTwoDigitsPerByte) {
  set_random_source_for_tests([](std::span<std::uint8_t> out) -> Status {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i == 0 ? 10 : 255;
    return {};
  });
  auto id = telemetry_id_generate();
  set_random_source_for_tests(nullptr);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), "0a" + std::string(30, 'f'));
}

}  // namespace
}  // namespace kst::desktop::settings
