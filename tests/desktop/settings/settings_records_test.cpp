#include "desktop/settings/settings_records.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "desktop/settings/app_config.hpp"
#include "tests/support/decode_table.hpp"
#include "tests/support/enum_words_check.hpp"

namespace kst::desktop::settings {
namespace {

using test::DecodeCase;
using test::kDecodes;

TEST(SettingsRecords, DefaultsRequiredKeysAndPositionalLengths) {
  static const DecodeCase kTrusted[] = {
      {R"({"id":"a1","name":"A"})", kDecodes},
      {R"({"id":"a1","name":"A","device_pub":null})", kDecodes},
      {R"(["a1","A"])", kDecodes},
      {R"(["a1"])", "invalid length 1, expected struct TrustedDevice with 3 elements"},
      {R"({"name":"A"})", "missing field `id`"},
      {"7", "invalid type: integer `7`, expected struct TrustedDevice"},
  };
  test::expect_decode_texts<ConfigTrustedDevice>(kTrusted);

  static const DecodeCase kGrant[] = {
      {R"({"device_pub":"k","name":"n","enabled":true})", kDecodes},
      {R"(["k","n",true])", kDecodes},
      {R"({"device_pub":"k","name":"n","enabled":true,"updated_at_ms":null})", "invalid type: null, expected u64"},
  };
  test::expect_decode_texts<ControlGrant>(kGrant);

  static const DecodeCase kPeerGrant[] = {
      {R"({"device_pub":"k","enabled":true})", "missing field `updated_at_ms`"},
      {R"(["k",true])", "invalid length 2, expected struct PeerControlGrant with 3 elements"},
      {R"(["k",true,5])", kDecodes},
  };
  test::expect_decode_texts<PeerControlGrant>(kPeerGrant);

  static const DecodeCase kNotice[] = {
      {R"({"at_ms":-1,"what":"w","sentence":"s"})", "invalid value: integer `-1`, expected u64"},
      {R"([1,"w","s","x"])", "trailing characters"},
  };
  test::expect_decode_texts<SelfHealRecord>(kNotice);
}

TEST(SettingsRecords, UnpinnedDeviceAndAccountWithoutBaseWriteEveryKey) {
  auto dev = json::record_decode<ConfigTrustedDevice>(R"({"id":"a1","name":"A","extra":1})");
  ASSERT_TRUE(dev.ok());
  EXPECT_EQ(json::record_encode(dev.value()), R"({"id":"a1","name":"A","device_pub":null})");

  auto acct = json::record_decode<AccountLink>(R"({"email":"e@x","device_id":"d"})");
  ASSERT_TRUE(acct.ok());
  EXPECT_EQ(acct.value().api_base, "");
  EXPECT_EQ(json::record_encode(acct.value()), R"({"email":"e@x","device_id":"d","api_base":""})");
}

TEST(SettingsRecords, EnumerationWords) {
  static const DecodeCase kReceiving[] = {
      {R"("always_ask")", kDecodes},
      {R"({"always_ask":null})", kDecodes},
      {R"("Always_ask")",
       "unknown variant `Always_ask`, expected one of `prompt_with_trusted_auto_accept`, `always_ask`, "
       "`auto_accept_any_verified`"},
  };
  test::expect_decode_texts<ReceivingMode>(kReceiving);
  EXPECT_EQ(test::decode_text<DirectOverride>(R"("direct")"),
            "unknown variant `direct`, expected one of `inherit`, `force_relay`, `allow_direct`");
  EXPECT_EQ(json::record_encode(PrivacyMode::kAskFirst), R"("ask_first")");
  EXPECT_EQ(json::record_encode(SensitiveMode::kLocalOnly), R"("local_only")");
}

TEST(SettingsRecords, SelfHealNoticeFromParsedValue) {
  struct Case {
    const char* json;
    bool reads;
  };
  static const Case kCases[] = {
      {R"({"at_ms":3,"what":"identity","sentence":"S."})", true},
      {R"([3,"identity","S."])", true},
      {R"([3,"identity","S.",4])", false},
      {R"([-3,"identity","S."])", false},
      {"null", false},
      {"5", false},
  };
  for (const Case& c : kCases) {
    auto v = json::parse(c.json);
    ASSERT_TRUE(v.ok());
    auto r = json::record_decode_value<SelfHealRecord>(v.value());
    EXPECT_EQ(r.ok(), c.reads) << c.json;
  }
  auto four = json::record_decode_value<SelfHealRecord>(json::parse(R"([3,"w","s",4])").value());
  EXPECT_EQ(test::error_text(four.error()), "invalid length 4, expected fewer elements in array");
}

TEST(SettingsRecords, EnumWordsBothWays) {
  test::expect_enum_words<SensitiveMode>(
      {{SensitiveMode::kOff, "off"}, {SensitiveMode::kLocalOnly, "local_only"}, {SensitiveMode::kSync, "sync"}},
      {"Sync", " sync", ""}, "one of `off`, `local_only`, `sync`");
  test::expect_enum_words<UpdateFrequency>({{UpdateFrequency::kFiveMinutes, "5min"},
                                            {UpdateFrequency::kHourly, "hourly"},
                                            {UpdateFrequency::kDaily, "daily"},
                                            {UpdateFrequency::kWeekly, "weekly"},
                                            {UpdateFrequency::kMonthly, "monthly"},
                                            {UpdateFrequency::kManual, "manual"}},
                                           {"startup", "Hourly", "5 min"},
                                           "one of `5min`, `hourly`, `daily`, `weekly`, `monthly`, `manual`");
  EXPECT_EQ(json::enum_word(UpdateFrequency::kHourly), kDefaultUpdateFrequency);
  test::expect_enum_words<ReceivingMode>(
      {{ReceivingMode::kPromptWithTrustedAutoAccept, "prompt_with_trusted_auto_accept"},
       {ReceivingMode::kAlwaysAsk, "always_ask"},
       {ReceivingMode::kAutoAcceptAnyVerified, "auto_accept_any_verified"}},
      {"ask"},
      "one of `prompt_with_trusted_auto_accept`, `always_ask`, "
      "`auto_accept_any_verified`");
}

}  // namespace
}  // namespace kst::desktop::settings
