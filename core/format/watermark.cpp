/*
 * Writes and reads a device's signed watermark file: a JSON body, one newline, then 32 raw HMAC
 * bytes computed over the body alone. watermark_sign trims the recent entries, checks the texts,
 * encodes and appends the tag. watermark_verify goes the other way and checks the tag before it
 * parses anything, so the JSON reader sees only bytes signed with the same key.
 */
#include "core/format/watermark.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/utf8.hpp"
#include "core/crypto/hmac_sha256.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::format {

namespace {

// The payload as it stands in JSON: `recent` keys are decimal texts, in ascending numeric order.
struct WatermarkJson {
  std::string device_id;
  std::uint64_t watermark = 0;
  // JSON object keys are strings, so sequence numbers are written as text here and turned back by
  // parse_sequence.
  json::OrderedMap<std::string> recent;
  std::uint64_t updated_ms = 0;
  std::optional<std::string> vault_pub;
};

json::RecordSpec kst_record(const WatermarkJson*) {
  using namespace kst::json;
  return record("WatermarkPayload", field("device_id", &WatermarkJson::device_id),
                field("watermark", &WatermarkJson::watermark), field("recent", &WatermarkJson::recent, kDefaulted),
                field("updated_ms", &WatermarkJson::updated_ms),
                field("vault_pub", &WatermarkJson::vault_pub, kSkipIfNone));
}

constexpr std::size_t kMacSize = 32;

Error malformed(std::string reason) { return core_error(CoreError::malformed_watermark(std::move(reason))); }

// Takes digits only, so a sign, a space or an empty key gives none, and so does a number above 64
// bits such as "18446744073709551616". Leading zeros are accepted: "007" is 7.
std::optional<std::uint64_t> parse_sequence(std::string_view s) {
  std::uint64_t n = 0;
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace

void watermark_recent_trim(std::map<std::uint64_t, std::string>& recent, std::size_t n) {
  while (recent.size() > n) recent.erase(recent.begin());
}

Result<Bytes> watermark_sign(crypto::KeyView mac_key, std::string_view device_id, std::uint64_t watermark,
                             const std::map<std::uint64_t, std::string>& recent, std::uint64_t now_ms,
                             std::optional<std::string_view> vault_pub) {
  // Trimming works on a copy, so the caller's map keeps all its entries. The lowest sequence
  // numbers go first.
  std::map<std::uint64_t, std::string> kept = recent;
  watermark_recent_trim(kept, kWatermarkRecentMax);

  WatermarkJson body;
  body.device_id = device_id;
  body.watermark = watermark;
  body.updated_ms = now_ms;
  if (vault_pub) body.vault_pub = std::string(*vault_pub);
  bool texts_valid = utf8::valid(device_id) && (!vault_pub || utf8::valid(*vault_pub));
  for (auto& [seq, name] : kept) {
    // Must run before the next line moves the name away. The map's order puts 9 before 10, which
    // sorting the keys as text would reverse.
    texts_valid = texts_valid && utf8::valid(name);
    body.recent.entries.emplace_back(std::to_string(seq), std::move(name));
  }
  if (!texts_valid) return core_error(CoreError::json("watermark text is not valid UTF-8", 0, 0));

  const std::string text = json::record_encode(body);
  const crypto::Bytes32 mac = crypto::hmac_sha256(mac_key, as_bytes(text));
  Bytes out(text.begin(), text.end());
  out.push_back('\n');
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

Result<WatermarkPayload> watermark_verify(crypto::KeyView mac_key, ByteView file) {
  // The first newline is the delimiter, since JSON escapes newlines inside strings. Searching from
  // the end would be wrong, because a raw tag byte can itself be 0x0A.
  const auto nl = std::find(file.begin(), file.end(), std::uint8_t{'\n'});
  if (nl == file.end()) return malformed("missing hmac delimiter");
  const std::size_t body_len = static_cast<std::size_t>(nl - file.begin());
  const ByteView body = file.first(body_len);
  const ByteView tag = file.subspan(body_len + 1);
  // In a 300-byte file with its newline at offset 267, the tag is the 32 bytes from 268 on. A
  // newline at the very end leaves an empty tag, refused here.
  if (tag.size() != kMacSize) return malformed("wrong hmac length");
  // A wrong key or a changed body gives AuthFailed, which callers can tell apart from the
  // malformed errors for a bad layout.
  if (!crypto::hmac_sha256_verify(mac_key, body, tag)) return core_error(CoreError::plain(CoreErrorCode::AuthFailed));

  auto parsed = json::record_decode<WatermarkJson>(body);
  if (!parsed.ok()) return malformed("invalid json body");  // the reader's own text stays out
  WatermarkJson& w = *parsed;
  WatermarkPayload out;
  out.device_id = std::move(w.device_id);
  out.watermark = w.watermark;
  out.updated_ms = w.updated_ms;
  out.vault_pub = std::move(w.vault_pub);
  for (auto& [key, name] : w.recent.entries) {
    const auto seq = parse_sequence(key);
    if (!seq) return malformed("invalid json body");
    // emplace keeps an entry that is already there, so if "7" and "07" both occur, the first one
    // stands.
    out.recent.emplace(*seq, std::move(name));
  }
  return out;
}

}  // namespace kst::format
