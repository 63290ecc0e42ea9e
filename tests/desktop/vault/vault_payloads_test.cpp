/*
 * These tests pin the values and the exact JSON that the vault records produce. Inputs go through
 * the builder functions or straight into the records, and `record_encode` turns the result into
 * text that is compared whole, so a renamed, reordered or dropped field fails. The tests share
 * nothing but the constant key.
 */
#include "desktop/vault/vault_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::vault {
namespace {

constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";  // bytes 0..31

TEST(VaultPayloads, FingerprintOfDeviceKey) {
  struct Case {
    const char* key;
    const char* fingerprint;
  };
  // A key that is not exactly 32 bytes of padded base64 gives an empty fingerprint rather than an
  // error. The good one shows 16 hex digits, which is eight bytes, in groups of four.
  const Case cases[] = {
      {kKey, "630d cd29 66c4 3366"},
      {"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==", ""},  // 31 bytes
      {"not base64!", ""},
      {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", ""},  // padding missing
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_device_row(c.key, "", "", "").fingerprint, c.fingerprint) << c.key;
}

TEST(VaultPayloads, TrustedDeviceRows) {
  // The third argument is this device's own key; `isThisDevice` is true here because it equals the
  // first.
  EXPECT_EQ(json::record_encode(trusted_device_row(kKey, "Desk", kKey, "3fa2c81b")),
            std::string(R"({"devicePub":")") + kKey +
                R"(","name":"Desk","fingerprint":"630d cd29 66c4 3366","isThisDevice":true,"meshId":"3fa2c81b"})");
  // A stored key that does not decode is still listed.
  EXPECT_EQ(json::record_encode(trusted_device_row("broken", "Old \\ laptop", kKey, "")),
            R"({"devicePub":"broken","name":"Old \\ laptop","fingerprint":"","isThisDevice":false,"meshId":""})");
}

TEST(VaultPayloads, JoinBundleHint) {
  struct Case {
    const char* id;
    const char* hint;
  };
  // The hint is at most the first eight characters in upper case, without filling up short ids.
  // The hyphen counts as one: "7f3a-91c" is eight characters, so "0d2" is cut.
  const Case cases[] = {{"abcde", "ABCDE"}, {"abcdefghijk", "ABCDEFGH"}, {"7f3a-91c0d2", "7F3A-91C"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(join_display_hint(c.id), c.hint) << c.id;
  // The name is trimmed at both ends, including the no-break space (bytes C2 A0), while the vault
  // id keeps its full length and case.
  EXPECT_EQ(json::record_encode(join_bundle_info("abcdefghij", "\t Desk \xC2\xA0\n")),
            R"({"vaultId":"abcdefghij","displayHint":"ABCDEFGH","deviceName":"Desk"})");
  EXPECT_EQ(json::record_encode(join_bundle_info("abc", "")),
            R"({"vaultId":"abc","displayHint":"ABC","deviceName":""})");
  EXPECT_EQ(json::record_encode(std::optional<JoinBundleInfo>{}), "null");
}

TEST(VaultPayloads, SetupAndRemovalRecords) {
  EXPECT_EQ(json::record_encode(std::vector<CloudFolder>{{"OneDrive", "C:\\Users\\ada\\OneDrive"}}),
            R"([{"name":"OneDrive","path":"C:\\Users\\ada\\OneDrive"}])");
  // An absent value is written as null, so both keys are present in either case.
  EXPECT_EQ(json::record_encode(PassphraseReveal{"correct horse", std::nullopt}),
            R"({"passphrase":"correct horse","guidance":null})");
  EXPECT_EQ(json::record_encode(PassphraseReveal{std::nullopt, "Use your recovery password."}),
            R"({"passphrase":null,"guidance":"Use your recovery password."})");
  // The values are positional; 140 and 3 differ so that swapped clip counts would show.
  EXPECT_EQ(json::record_encode(DeviceRemovalResult{true, true, 2, false, 140, 3, true, {"share_links.enc"}}),
            R"({"removed":true,"rekeyed":true,"remainingDevices":2,"recoveryCleared":false,"clipsResealed":140,)"
            R"("clipsNotResealed":3,"meshRemoved":true,"filesNotResealed":["share_links.enc"]})");
  // This record's keys use underscores, unlike the camel case above, and the alternating flags
  // expose two swapped neighbours.
  EXPECT_EQ(json::record_encode(LeaveResult{std::nullopt, true, false, true, false}),
            R"({"sync_root":null,"left_vault":true,"was_connected_to_mesh":false,)"
            R"("managed_local_clips_deleted":true,"local_wipe_complete":false})");
}

}  // namespace
}  // namespace kst::desktop::vault
