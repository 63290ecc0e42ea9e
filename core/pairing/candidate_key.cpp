/*
 * Decodes a typed device key and returns it only after its encoding, length and short code pass,
 * in that order.
 */
#include "core/pairing/candidate_key.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/short_code.hpp"
#include "core/error/core_error.hpp"

namespace kst::pairing {

Result<crypto::Bytes32> candidate_device_key_decode(std::string_view key_text, std::string_view typed_code) {
  auto raw = base64_decode(key_text);
  if (!raw.ok()) return core_error(CoreError::malformed_key("candidate public key is not valid base64"));
  // Must precede the copy: key holds exactly 32 bytes and std::copy checks no bounds.
  if (raw->size() != 32) return core_error(CoreError::malformed_key("candidate public key must be 32 bytes"));
  crypto::Bytes32 key{};
  std::copy(raw->begin(), raw->end(), key.begin());
  if (!crypto::short_code_matches(key, typed_code)) {
    return core_error(CoreError::plain(CoreErrorCode::kShortCodeMismatch));
  }
  return key;
}

}  // namespace kst::pairing
