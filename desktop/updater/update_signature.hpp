#pragma once
// Release signatures: minisign public keys and detached signatures, checked with Ed25519.
//
// A public key is accepted as the key line of a public-key file, as the file's text, or as
// base64 of that text (the 152-character form the build is configured with). A signature is
// accepted as the text of a signature file or as base64 of it (the form release documents carry).
// Both signature algorithms verify: "Ed" signs the package itself, "ED" its BLAKE2b-512 digest;
// the trusted comment's global signature over signature and comment must verify too, and the
// signature's key id must be the key's.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::desktop::updater {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Fails with an updater failure of kind kSignatureInvalid.
Result<MinisignPublicKey> minisign_public_key_parse(std::string_view configured);

// Verifies `data` against `signature`. Failures are updater failures: kSignatureBase64 (neither a
// signature text nor base64), kSignatureUtf8 (base64 of something that is not text),
// kSignatureInvalid (malformed, another key, or a signature that does not verify).
Status minisign_verify(const MinisignPublicKey& key, std::string_view signature, ByteView data);

}  // namespace kst::desktop::updater
