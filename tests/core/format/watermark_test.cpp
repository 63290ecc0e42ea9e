/*
 * Checks the signed watermark file: compact JSON, one line feed, then a 32-byte HMAC-SHA256 tag
 * over the JSON alone. The round-trip tests sign a payload with `watermark_sign` and read it back
 * with `watermark_verify` under the same key. Input the signer does not produce is put together by
 * `file_of`, which tags any text correctly so that the parser is reached. Failures are compared as
 * text through `failure`, which pins both the kind of error and the order of the checks.
 */
#include "core/format/watermark.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/error/core_error.hpp"

namespace kst::format {
namespace {

// The MAC key holds bytes 0 to 31 and the wrong key 0xA0 to 0xBF. The literal tag in the first
// test belongs to exactly these bytes, so changing them makes it stale.
struct Keys {
  std::array<std::uint8_t, 32> mac{};
  std::array<std::uint8_t, 32> other{};
  Keys() {
    for (std::uint8_t i = 0; i < 32; ++i) {
      mac[i] = i;
      other[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
  }
  crypto::KeyView key() const { return crypto::KeyView(mac); }
  crypto::KeyView wrong() const { return crypto::KeyView(other); }
};

// Sequences 9 and 10 tell numeric order from text order: the map puts 9 first, while "10" sorts
// before "9" as a string. The signed JSON must list them in numeric order or its tag changes.
const std::map<std::uint64_t, std::string> kRecent = {{9, "1700000000000-ab12cd34-0a0b.kst"},
                                                      {10, "1700000000100-ab12cd34-ffee.kst"}};

// The tag covers `json` but not the line feed after it. As it is correct for the key given,
// verification gets past the MAC check and a failure then comes from the JSON.
Bytes file_of(std::string_view json, crypto::KeyView key) {
  Bytes out = to_bytes(json);
  out.push_back('\n');
  const crypto::Bytes32 mac = crypto::hmac_sha256(key, as_bytes(json));
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

// Success yields "verified", so a case that wrongly passes shows up as a text mismatch instead of
// a read of an absent error.
std::string failure(const Result<WatermarkPayload>& r) {
  if (r.ok()) return "verified";
  const CoreError* e = as_core_error(r.error());
  return e ? core_error_fmt(*e) : "not a core error: " + r.error().to_string();
}

TEST(Watermark, SignsCompactJsonLineFeedAndMac) {
  Keys k;
  auto file = watermark_sign(k.key(), "ab12cd34", 42, kRecent, 1700000000500, std::nullopt);
  ASSERT_TRUE(file.ok());
  // Tag computed independently with Python's hmac module over the same JSON.
  const std::string json = R"({"device_id":"ab12cd34","watermark":42,"recent":{"9":"1700000000000-ab12cd34-0a0b.kst",)"
                           R"("10":"1700000000100-ab12cd34-ffee.kst"},"updated_ms":1700000000500})";
  Bytes want = to_bytes(json);
  want.push_back('\n');
  const auto mac = hex_decode("a2c5a016fd62e9734aeee399fa5b1f2540316cb3645aac5cf25d576029b6b0ad");
  want.insert(want.end(), mac->begin(), mac->end());
  EXPECT_EQ(*file, want);

  auto back = watermark_verify(k.key(), *file);
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(*back, (WatermarkPayload{"ab12cd34", 42, kRecent, 1700000000500, std::nullopt}));
}

TEST(Watermark, VaultPubOnlyWhenGiven) {
  Keys k;
  auto with = watermark_sign(k.key(), "ab12cd34", 1, {}, 5, "pubkeytext=");
  ASSERT_TRUE(with.ok());
  // `vault_pub` comes last, directly before the closing brace. With no value the key is left out
  // altogether, not written as null.
  EXPECT_NE(as_text(*with).find(R"("updated_ms":5,"vault_pub":"pubkeytext="})"), std::string_view::npos);
  EXPECT_EQ(watermark_verify(k.key(), *with)->vault_pub, "pubkeytext=");

  auto without = watermark_sign(k.key(), "ab12cd34", 1, {}, 5, std::nullopt);
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(as_text(*without).find("vault_pub"), std::string_view::npos);
}

TEST(Watermark, KeepsTheNewest256RecentEntries) {
  std::map<std::uint64_t, std::string> recent;
  for (std::uint64_t s = 1; s <= 300; ++s) recent[s] = "c" + std::to_string(s) + ".kst";
  const auto before = recent;
  Keys k;
  auto file = watermark_sign(k.key(), "ab12cd34", 300, recent, 1, std::nullopt);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(recent, before);
  auto back = watermark_verify(k.key(), *file);
  ASSERT_TRUE(back.ok()) << failure(back);
  ASSERT_EQ(back->recent.size(), 256u);
  // Of 300 entries the oldest 44 are dropped, so the lowest survivor is 45.
  EXPECT_EQ(back->recent.begin()->first, 45u);
  EXPECT_EQ(back->recent.rbegin()->first, 300u);

  auto trimmed = before;
  watermark_recent_trim(trimmed, 2);
  EXPECT_EQ(trimmed, (std::map<std::uint64_t, std::string>{{299, "c299.kst"}, {300, "c300.kst"}}));
  watermark_recent_trim(trimmed, 5);
  EXPECT_EQ(trimmed.size(), 2u);
}

TEST(Watermark, EscapedLineBreakInTheJsonStillVerifies) {
  Keys k;
  auto file = watermark_sign(k.key(), "ab12cd34", 3, {{3, "odd\nname.kst"}}, 9, std::nullopt);
  ASSERT_TRUE(file.ok());
  // The raw string matches a backslash followed by `n`: the name puts no bare line feed into the
  // JSON that could pass for the delimiter.
  EXPECT_NE(as_text(*file).find(R"(odd\nname)"), std::string_view::npos);
  auto back = watermark_verify(k.key(), *file);
  ASSERT_TRUE(back.ok()) << failure(back);
  EXPECT_EQ(back->recent.at(3), "odd\nname.kst");
}

TEST(Watermark, VerifyFailuresInTheirOrder) {
  Keys k;
  auto good = watermark_sign(k.key(), "ab12cd34", 42, kRecent, 1700000000500, std::nullopt);
  ASSERT_TRUE(good.ok());

  Bytes tampered = *good;
  // Byte 5 is the `i` of `device_id` and turns into `h`. Parsed first, the file would lack that
  // key and report an invalid body, so the authentication error proves the order.
  tampered[5] ^= 0x01;  // inside the JSON: the MAC is checked before any parsing
  Bytes short_tag = *good;
  short_tag.pop_back();
  Bytes long_tag = *good;
  long_tag.push_back(0);

  const struct {
    const char* name;
    Bytes file;
    std::string_view want;
  } cases[] = {
      {"empty", {}, "malformed watermark file: missing hmac delimiter"},
      {"no line feed", to_bytes("{\"device_id\":\"x\"}"), "malformed watermark file: missing hmac delimiter"},
      {"31-byte tag", short_tag, "malformed watermark file: wrong hmac length"},
      {"33-byte tag", long_tag, "malformed watermark file: wrong hmac length"},
      {"changed JSON", tampered, "peer authentication failed"},
      {"not JSON", file_of("not json", k.key()), "malformed watermark file: invalid json body"},
      {"missing key", file_of(R"({"device_id":"ab12cd34","watermark":1})", k.key()),
       "malformed watermark file: invalid json body"},
      {"repeated key", file_of(R"({"device_id":"a","device_id":"b","watermark":1,"updated_ms":2})", k.key()),
       "malformed watermark file: invalid json body"},
      {"sequence not a number",
       file_of(R"({"device_id":"a","watermark":1,"recent":{"x":"c.kst"},"updated_ms":2})", k.key()),
       "malformed watermark file: invalid json body"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(watermark_verify(k.key(), c.file)), c.want) << c.name;
  }
  // A wrong key gives the same text as changed JSON, so the message does not tell the two apart.
  EXPECT_EQ(failure(watermark_verify(k.wrong(), *good)), "peer authentication failed");
}

// `recent` and `vault_pub` may be absent, while the missing-key case above shows that `updated_ms`
// may not. In the array form the position names the field, with `recent` third and `vault_pub`
// last.
TEST(Watermark, ReadsTheRecordConventions) {
  Keys k;
  const struct {
    const char* name;
    std::string_view json;
    WatermarkPayload want;
  } cases[] = {
      {"recent absent", R"({"device_id":"ab12cd34","watermark":7,"updated_ms":8})", {"ab12cd34", 7, {}, 8, {}}},
      {"unknown key skipped",
       R"({"device_id":"ab12cd34","extra":[1],"watermark":7,"updated_ms":8})",
       {"ab12cd34", 7, {}, 8, {}}},
      {"array form", R"(["ab12cd34",7,{"12":"c.kst"},8,"pub"])", {"ab12cd34", 7, {{12, "c.kst"}}, 8, "pub"}},
  };
  for (const auto& c : cases) {
    auto got = watermark_verify(k.key(), file_of(c.json, k.key()));
    ASSERT_TRUE(got.ok()) << c.name << ": " << failure(got);
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kst::format
