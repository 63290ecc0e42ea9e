/*
 * Hashes a device's public key into a short hexadecimal text, bare or in spaced groups, and checks
 * a claimed text against a key; the spaced form and the check both build on the compact one.
 */
#include "desktop/pairing/device_fingerprint.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/sha256.hpp"
#include "desktop/pairing/waiting_list.hpp"

namespace kst::desktop::pairing {

std::string device_fingerprint_compact(const crypto::Bytes32& public_key) {
  static constexpr char kHex[] = "0123456789abcdef";
  const crypto::Bytes32 digest = crypto::core_sha256(ByteView(public_key.data(), public_key.size()));
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

bool device_fingerprint_is_of(std::string_view claimed, std::string_view device_pub_b64) {
  auto raw = base64_decode(device_pub_b64);
  // Any other length is turned away here, because the copy below needs exactly 32 bytes.
  if (!raw.ok() || raw->size() != 32) return false;
  crypto::Bytes32 key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  return pair_fingerprint_key_text(claimed) == device_fingerprint_compact(key);
}

std::string device_fingerprint_text(const crypto::Bytes32& public_key) {
  const std::string compact = device_fingerprint_compact(public_key);
  std::string out;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    // With 16 digits, spaces go in before digits 4, 8 and 12 (counted from 0), giving 19
    // characters.
    if (i > 0 && i % 4 == 0) out.push_back(' ');
    out.push_back(compact[i]);
  }
  return out;
}

}  // namespace kst::desktop::pairing
