/*
 * Checks sealing, opening and resealing of clip files, which are one JSON header line, a line feed
 * and an encrypted body. The helper `seal` fixes the clip id and nonce so that headers are
 * predictable, and key_of lets a test name a key by a number. Opening reads key_epoch from the
 * header, picks the matching key from a VaultKeyring and authenticates the header together with
 * the body. The tests therefore vary the header, the key and the epoch separately and look at
 * which error comes back.
 */
#include "core/format/clip_file.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "core/testing/manual_clock.hpp"

namespace kst::format {
namespace {

crypto::Key32 key_of(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

// A fixed nonce of the bytes 0 to 23 makes the sealed header the same in each run.
const crypto::Nonce24 kNonce = [] {
  crypto::Nonce24 n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(i);
  return n;
}();

// kIo is returned when the error is not a CoreError, but by then EXPECT_NE has already failed the
// test.
CoreErrorCode code_of(const Error& e) {
  const auto* ce = e.kind<CoreError>();
  EXPECT_NE(ce, nullptr) << e.to_string();
  return ce ? ce->code : CoreErrorCode::kIo;
}

// `epoch` goes into the header while `key` picks the encryption key, and nothing here ties the two
// together. A test that wants the file to open from a keyring must pass a matching pair.
Bytes seal(std::string_view text, std::uint64_t epoch = 0, bool sensitive = false, std::uint8_t key = 1) {
  const ClipSealParams p{"0a1b2c3d", 1700000000000, 7, "text/plain", sensitive, epoch};
  return clip_file_seal(crypto::key_view(key_of(key)), p, "01890a5d-ac96-774b-bcce-b302099a8057", as_bytes(text),
                        kNonce);
}

// Cuts at the first line feed, since the encrypted body may contain more of them.
std::string header_line(const Bytes& file) {
  const std::string s = to_string(file);
  return s.substr(0, s.find('\n'));
}

TEST(ClipFileName, ParsesOnlyStrictNames) {
  struct Case {
    const char* name;
    bool ok;
    std::uint64_t created_at;
  };
  // The largest 64-bit number is accepted and the next one refused rather than wrapped to 0. For
  // refused names created_at is a filler that is not compared.
  const Case cases[] = {
      {"5-0a1b2c3d-9f00.kst", true, 5},
      {"+5-0a1b2c3d-9f00.kst", true, 5},
      {"007-0a1b2c3d-9f00.kst", true, 7},
      {"18446744073709551615-0a1b2c3d-9f00.kst", true, UINT64_MAX},
      {"-5-0a1b2c3d-9f00.kst", false, 0},
      {"5a-0a1b2c3d-9f00.kst", false, 0},
      {"5-0A1B2C3D-9f00.kst", false, 0},
      {"5-0a1b2c3d-9f0.kst", false, 0},
      {"5-0a1b2c3d-9f000.kst", false, 0},
      {"5-0a1b2c3d-9f00.KST", false, 0},
      {"18446744073709551616-0a1b2c3d-9f00.kst", false, 0},
      {"99999999999999999999-0a1b2c3d-9f00.kst", false, 0},
      {"+-0a1b2c3d-9f00.kst", false, 0},
      {"5-0a1b2c3-9f00.kst", false, 0},
      {"5-0a1b2c3d9f00.kst", false, 0},
      {".kst", false, 0},
      {"", false, 0},
      {"../5-0a1b2c3d-9f00.kst", false, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = clip_file_name_parse(c.name);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.name;
    if (parsed && c.ok) {
      EXPECT_EQ(parsed->created_at, c.created_at) << c.name;
      EXPECT_EQ(parsed->device_id, "0a1b2c3d");
      EXPECT_EQ(parsed->suffix, "9f00");
    }
  }
}

TEST(ClipFileName, CaptureBuildsANameThatParsesBack) {
  auto parts = clip_capture_new(1700000000123, "0a1b2c3d");
  ASSERT_TRUE(parts.ok());
  EXPECT_EQ(parts->suffix.size(), 4u);
  const std::string name = clip_file_name_build(*parts);
  // The suffix is chosen by clip_capture_new, so the expected name has to take it from the result.
  EXPECT_EQ(name, "1700000000123-0a1b2c3d-" + parts->suffix + ".kst");
  EXPECT_EQ(clip_file_name_parse(name), *parts);
}

TEST(ClipFile, HeaderIsCompactInFieldOrderAndOmitsDefaults) {
  const std::string nonce = base64_encode(ByteView(kNonce.data(), kNonce.size()));
  EXPECT_EQ(header_line(seal("hi")),
            "{\"v\":2,\"clip_id\":\"01890a5d-ac96-774b-bcce-b302099a8057\",\"device_id\":\"0a1b2c3d\","
            "\"created_at\":1700000000000,\"seq\":7,\"content_type\":\"text/plain\",\"nonce\":\"" +
                nonce + "\"}");
  // Epoch 0 and a false `sensitive` are left out of the header above; other values follow the
  // nonce in this order.
  EXPECT_NE(header_line(seal("hi", 3, true)).find(",\"key_epoch\":3,\"sensitive\":true}"), std::string::npos);
  // The size is the header, 1 line feed, 2 payload bytes and 16 bytes that the encryption adds.
  EXPECT_EQ(seal("hi").size(), header_line(seal("hi")).size() + 1 + 2 + 16);
}

TEST(ClipFile, SealNewAndOpenRoundTripsTextImageAndBinary) {
  crypto::VaultKeyring ring;
  ring.current = key_of(9);
  // Holds zero bytes and line feeds and ends in two of them, so opening must neither stop at a
  // zero, split at a line feed nor trim the end.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(300, '\0') + "\n\n";
  // The time in the clip id comes from this clock and not from the created_at of 42 in the
  // parameters.
  const ManualClock clock(0x0123456789ab);
  for (const auto& [mime, payload] : std::vector<std::pair<std::string, std::string>>{
           {"text/plain", "hello\nworld"}, {"image/png", png}, {"application/x-kestralon-file", ""}}) {
    const ClipSealParams p{"0a1b2c3d", 42, 1, mime, false, 0};
    auto file = clip_file_seal_new(crypto::key_view(ring.current), p, as_bytes(payload), clock);
    ASSERT_TRUE(file.ok());
    auto opened = clip_file_open(ring, *file);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(to_string(opened->payload), payload);
    EXPECT_EQ(opened->header.content_type, mime);
    EXPECT_EQ(opened->header.clip_id.size(), 36u);
    EXPECT_EQ(opened->header.clip_id[14], '7');                        // UUID version 7
    EXPECT_EQ(opened->header.clip_id.substr(0, 13), "01234567-89ab");  // from the clock's time
  }
}

TEST(ClipFile, AnyChangedByteFailsToOpen) {
  crypto::VaultKeyring ring;
  ring.current = key_of(1);
  const Bytes file = seal("secret clip");
  ASSERT_TRUE(clip_file_open(ring, file).ok());
  for (std::size_t i = 0; i < file.size(); ++i) {
    Bytes bad = file;
    // Flips one bit per round across header, line feed and body. The error code is not compared,
    // because it depends on the place: a flip may break the JSON, the nonce or the epoch before
    // decryption is tried.
    bad[i] ^= 0x01;
    EXPECT_FALSE(clip_file_open(ring, bad).ok()) << "byte " << i;
  }
  // A changed header digit keeps the JSON valid and is caught by the authentication.
  std::string s = to_string(file);
  s.replace(s.find("\"seq\":7"), 7, "\"seq\":8");
  auto r = clip_file_open(ring, to_bytes(s));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(code_of(r.error()), CoreErrorCode::kDecrypt);
  // A wrong key too.
  crypto::VaultKeyring other;
  other.current = key_of(2);
  EXPECT_EQ(code_of(clip_file_open(other, file).error()), CoreErrorCode::kDecrypt);
}

TEST(ClipFile, ParseHeaderErrors) {
  const std::string line = header_line(seal("x"));
  struct Case {
    std::string file;
    CoreErrorCode code;
    // For kTruncated these are the body bytes needed and the bytes found: 16 and 15, or 16 and the
    // whole 19 bytes when there is no line feed. For kUnsupportedVersion `num` is the version.
    std::uint64_t num, num2;
    const char* text;
  };
  const std::string body16(16, 'b');
  const std::vector<Case> cases = {
      {"no line feed at all", CoreErrorCode::kTruncated, 16, 19, nullptr},
      {line + "\n" + std::string(15, 'b'), CoreErrorCode::kTruncated, 16, 15, nullptr},
      {"{\"v\":3,\"clip_id\":\"a\",\"device_id\":\"b\",\"created_at\":1,\"seq\":1,\"content_type\":\"c\",\"nonce\":"
       "\"n\"}\n" +
           body16,
       CoreErrorCode::kUnsupportedVersion, 3, 0, nullptr},
      {"{\"v\":2,\"seq\":1,\"seq\":2}\n" + body16, CoreErrorCode::kJson, 0, 0, "duplicate field `seq`"},
      {"{\"v\":2,\"clip_id\":\"a\",\"device_id\":\"b\",\"created_at\":1,\"seq\":1,\"content_type\":\"c\"}\n" + body16,
       CoreErrorCode::kJson, 0, 0, "missing field `nonce`"},
  };
  for (const auto& c : cases) {
    auto r = clip_file_parse_header(to_bytes(c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    const auto* ce = r.error().kind<CoreError>();
    ASSERT_NE(ce, nullptr);
    EXPECT_EQ(ce->code, c.code) << c.file;
    if (c.code != CoreErrorCode::kJson) {
      EXPECT_EQ(ce->num, c.num);
      EXPECT_EQ(ce->num2, c.num2);
    } else {
      // Compares the start of the text only, so details after it may vary.
      EXPECT_EQ(ce->text.rfind(c.text, 0), 0u) << ce->text;
    }
  }
  // Exactly 16 body bytes parse; an extra header key is ignored; the body may hold line feeds.
  EXPECT_TRUE(clip_file_parse_header(to_bytes(line + "\n" + body16)).ok());
  std::string extra = line;
  // Inserts before the closing brace, which is the last character of the line.
  extra.insert(extra.size() - 1, ",\"future\":[1,{\"a\":2}]");
  // Only the first line feed ends the header; the twenty that follow are the body.
  auto parsed = clip_file_parse_header(to_bytes(extra + "\n" + std::string(20, '\n')));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->body_offset, extra.size() + 1);
}

TEST(ClipFile, NonceMustBeBase64Of24Bytes) {
  const crypto::Key32 k = key_of(1);
  // The nonce is judged before decryption, so the error must name the encoding and not a failed
  // decryption.
  auto bad64 = clip_file_open_body(crypto::key_view(k), as_bytes("h"), "not base64!", Bytes(16));
  EXPECT_EQ(code_of(bad64.error()), CoreErrorCode::kBase64);
  // "AAAA" is valid base64 but decodes to 3 bytes instead of 24.
  auto short_nonce = clip_file_open_body(crypto::key_view(k), as_bytes("h"), "AAAA", Bytes(16));
  ASSERT_FALSE(short_nonce.ok());
  EXPECT_EQ(short_nonce.error().message(), "malformed clip: nonce is not the expected length");
}

TEST(ClipFile, KeyEpochsAndReseal) {
  crypto::VaultKeyring ring;
  ring.current = key_of(4);
  ring.current_epoch = 4;
  // Epoch 3 is listed twice with different keys. The lookup must take the first, since key 99
  // would not open a file sealed with key 3.
  ring.history = {{2, key_of(2)}, {3, key_of(3)}, {3, key_of(99)}};

  // Epoch 0 without history entry: unknown; with the current epoch 0 it is "already current".
  crypto::VaultKeyring zero;
  zero.current = key_of(1);
  const Bytes e0 = seal("zero");
  EXPECT_TRUE(clip_file_open(zero, e0).ok());
  // Success with an empty optional means that the file already uses the current epoch and need not
  // be rewritten.
  auto cur = clip_file_reseal(zero, e0);
  ASSERT_TRUE(cur.ok());
  EXPECT_FALSE(cur->has_value());
  // The header of e0 has no key_epoch and so counts as epoch 0. This keyring holds 2, 3 and 4, and
  // it must report the gap instead of trying its current key.
  auto unknown = clip_file_open(ring, e0);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(code_of(unknown.error()), CoreErrorCode::kUnknownKeyEpoch);

  const Bytes e3 = seal("three", 3, true, 3);
  ASSERT_TRUE(clip_file_open(ring, e3).ok());  // the first history entry of epoch 3
  // Moves the clip from epoch 3 to the current epoch 4. The identity, time, sequence number and
  // flag carry over, while the nonce must be a new one.
  auto resealed = clip_file_reseal(ring, e3);
  ASSERT_TRUE(resealed.ok());
  ASSERT_TRUE(resealed->has_value());
  auto opened = clip_file_open(ring, **resealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->header.key_epoch, 4u);
  EXPECT_EQ(opened->header.clip_id, "01890a5d-ac96-774b-bcce-b302099a8057");
  EXPECT_EQ(opened->header.created_at, 1700000000000u);
  EXPECT_EQ(opened->header.seq, 7u);
  EXPECT_TRUE(opened->header.sensitive);
  EXPECT_NE(opened->header.nonce, base64_encode(ByteView(kNonce.data(), kNonce.size())));
  EXPECT_EQ(to_string(opened->payload), "three");
  // Resealing a second time does nothing, so a pass over many files can be repeated.
  auto again = clip_file_reseal(ring, **resealed);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->has_value());

  // An epoch beyond 32 bits is unknown whatever the keyring holds.
  std::string s = to_string(seal("x", 1));
  // 4294967296 is one past the 32-bit range and would become 0 if cut down. The error must
  // therefore carry the full number.
  s.replace(s.find("\"key_epoch\":1"), 13, "\"key_epoch\":4294967296");
  auto big = clip_file_open(ring, to_bytes(s));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind<CoreError>()->num, 4294967296u);

  // Opening with one explicit key ignores the header's epoch.
  EXPECT_TRUE(clip_file_open_with_key(crypto::key_view(key_of(3)), e3).ok());

  // The subkeys derived once open what the keyring opens, epoch for epoch, and fail where it fails.
  const crypto::VaultKeyring subkeys = clip_file_subkeys(ring);
  // The first three files open. The next two fail on an unknown epoch, and the last names epoch 3
  // but was sealed with key 9, so it fails in decryption.
  for (const Bytes& file :
       {e3, **resealed, seal("two", 2, false, 2), e0, to_bytes(s), seal("other key", 3, false, 9)}) {
    auto want = clip_file_open(ring, file);
    auto got = clip_file_open_derived(subkeys, file);
    ASSERT_EQ(got.ok(), want.ok());
    if (want.ok()) {
      EXPECT_EQ(got->payload, want->payload);
      EXPECT_EQ(got->header.key_epoch, want->header.key_epoch);
    } else {
      EXPECT_EQ(code_of(got.error()), code_of(want.error()));
    }
  }
  // Both kinds of ring have the same type, so the compiler cannot catch a mix-up;
  // clip_file_open_derived needs one that went through clip_file_subkeys.
  EXPECT_FALSE(clip_file_open_derived(ring, e3).ok()) << "the vault key itself is not the clip key";
}

// The check compares the time and device id in the name with the header and needs no key. If the
// name or the header cannot be parsed the answer is kUndecidable, which callers must keep apart
// from a proven mismatch.
TEST(ClipFile, NameBinding) {
  const Bytes file = seal("bound");
  EXPECT_EQ(clip_name_binding_check("1700000000000-0a1b2c3d-beef.kst", file), NameBinding::kBound);
  EXPECT_EQ(clip_name_binding_check("1700000000001-0a1b2c3d-beef.kst", file), NameBinding::kMismatch);
  EXPECT_EQ(clip_name_binding_check("1700000000000-ffffffff-beef.kst", file), NameBinding::kMismatch);
  EXPECT_EQ(clip_name_binding_check("not-a-clip.txt", file), NameBinding::kUndecidable);
  EXPECT_EQ(clip_name_binding_check("1700000000000-0a1b2c3d-beef.kst", to_bytes("junk")), NameBinding::kUndecidable);
}

}  // namespace
}  // namespace kst::format
