#pragma once
// A device's file-send key pair and the short fingerprint people compare by eye. The secret is
// kept exactly as drawn (X25519 clamps it at each use); the public key travels as canonical base64
// (44 characters); the fingerprint is the first 8 bytes of SHA-256 of the public key as
// "xxxx xxxx xxxx xxxx" in lowercase hex.

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::filesend {

// Random (with the system's text) when the generator fails.
Result<crypto::Key32> x25519_secret_generate();
crypto::Bytes32 x25519_public_from_secret(crypto::KeyView secret);
std::string x25519_public_b64_from_secret(crypto::KeyView secret);

std::string device_fingerprint(const crypto::Bytes32& public_key);
std::string device_fingerprint_from_secret(crypto::KeyView secret);
// MalformedKey "public key is not valid base64" / "public key must be 32 bytes".
Result<std::string> device_fingerprint_from_b64(std::string_view text);
// MalformedKey "device public key is not valid base64" / "device public key must be 32 bytes".
Result<crypto::Bytes32> device_pubkey_decode_b64(std::string_view text);

}  // namespace kst::filesend
