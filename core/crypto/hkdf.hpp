#pragma once
// HKDF with SHA-256 (RFC 5869): the extract step, the expand step, and both in one for a key.

#include <cstddef>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

// The most output one expand may give: 255 blocks of 32 bytes.
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;

// PRK = HMAC-SHA256(salt, ikm). An empty salt stands for 32 zero bytes, as the standard says.
Key32 hkdf_sha256_extract(ByteView salt, ByteView ikm);

// Fills `out` with HKDF-Expand(prk, info, out.size()). Fails (Kdf) only when more than
// kHkdfSha256MaxOutput bytes are asked for; `out` is then left zero.
Status hkdf_sha256_expand(ByteView prk, ByteView info, std::span<std::uint8_t> out);

// Extract then expand into exactly 32 bytes (cannot fail).
Key32 hkdf_sha256_key(ByteView salt, ByteView ikm, ByteView info);

}  // namespace kst::crypto
