/*
 * Makes a device's X25519 key pair and turns public keys into the text forms that devices exchange
 * or people compare. The two base64 readers share decode_public and differ in the key name their
 * errors carry. The fingerprint functions end in device_fingerprint, so a secret, its raw public
 * key and its base64 text give one and the same string.
 */
#include "core/filesend/identity.hpp"

#include <algorithm>

#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/sha256.hpp"
#include "core/crypto/x25519.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::filesend {
namespace {

Result<crypto::Bytes32> decode_public(std::string_view text, std::string_view prefix) {
  auto bytes = base64_decode(text);
  if (!bytes.ok()) return core_error(CoreError::malformed_key(std::string(prefix) + " is not valid base64"));
  // The length is settled before the copy below, which writes into a fixed 32-byte array and has
  // no bound of its own.
  if (bytes->size() != 32) return core_error(CoreError::malformed_key(std::string(prefix) + " must be 32 bytes"));
  crypto::Bytes32 key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace

Result<crypto::Key32> x25519_secret_generate() {
  crypto::Key32 secret;
  if (auto r = crypto::random_fill(secret.span()); !r.ok()) return to_core_error(std::move(r).error());
  return secret;
}

crypto::Bytes32 x25519_public_from_secret(crypto::KeyView secret) { return crypto::x25519_public_key(secret); }

std::string x25519_public_b64_from_secret(crypto::KeyView secret) {
  return base64_encode(x25519_public_from_secret(secret));
}

std::string device_fingerprint(const crypto::Bytes32& public_key) {
  const crypto::Bytes32 digest = crypto::core_sha256(public_key);
  // Eight bytes give 16 hex digits, which the pieces at 0, 4, 8 and 12 use up.
  const std::string hex = hex_encode(ByteView(digest).first(8));
  return hex.substr(0, 4) + ' ' + hex.substr(4, 4) + ' ' + hex.substr(8, 4) + ' ' + hex.substr(12, 4);
}

std::string device_fingerprint_from_secret(crypto::KeyView secret) {
  return device_fingerprint(x25519_public_from_secret(secret));
}

Result<std::string> device_fingerprint_from_b64(std::string_view text) {
  KST_TRY(const crypto::Bytes32 key, decode_public(text, "public key"));
  return device_fingerprint(key);
}

Result<crypto::Bytes32> device_pubkey_decode_b64(std::string_view text) {
  return decode_public(text, "device public key");
}

}  // namespace kst::filesend
