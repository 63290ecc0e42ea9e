#pragma once
// The signed watermark file each device publishes in the sync location's `vv` folder: how far its
// clip numbering has gone and which of its clips are newest. The file is the payload's compact JSON,
// one line feed, then the 32-byte HMAC-SHA256 of the JSON under a key derived from the vault key
// (label "kestralon/v1/peer-auth"), so only holders of the vault key can write one that verifies.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::format {

// At most this many `recent` entries are signed: those with the highest sequence numbers.
inline constexpr std::size_t kWatermarkRecentMax = 256;

struct WatermarkPayload {
  std::string device_id;                        // 8 lower-case hexadecimal digits
  std::uint64_t watermark = 0;                  // the highest clip sequence number the device has assigned
  std::map<std::uint64_t, std::string> recent;  // sequence number -> clip file name, live clips only
  std::uint64_t updated_ms = 0;                 // the writer's clock at signing
  std::optional<std::string> vault_pub;         // written only when present

  friend bool operator==(const WatermarkPayload&, const WatermarkPayload&) = default;
};

// The file bytes. Fails with Json when a text is not valid UTF-8. `recent` is trimmed (in a copy) to
// kWatermarkRecentMax entries.
Result<Bytes> watermark_sign(crypto::KeyView mac_key, std::string_view device_id, std::uint64_t watermark,
                             const std::map<std::uint64_t, std::string>& recent, std::uint64_t now_ms,
                             std::optional<std::string_view> vault_pub);

// Checks the delimiter, the tag length, then the MAC (constant time), and only then reads the JSON.
// Failures: MalformedWatermark ("missing hmac delimiter", "wrong hmac length", "invalid json body")
// or AuthFailed.
Result<WatermarkPayload> watermark_verify(crypto::KeyView mac_key, ByteView file);

// Removes the entries with the smallest sequence numbers until at most `n` remain.
void watermark_recent_trim(std::map<std::uint64_t, std::string>& recent, std::size_t n);

}  // namespace kst::format
