#pragma once
// Fresh random bytes from the operating system in the sizes the application uses: 16 (identifiers
// and challenges), 24 (XChaCha20-Poly1305 nonces) and 12 (the nonce prefix of a file transfer).
// A failing source gives the Random failure carrying the system's text.

#include <array>
#include <cstdint>
#include <span>

#include "core/base/result.hpp"
#include "core/crypto/aead.hpp"

namespace kst::crypto {

Result<std::array<std::uint8_t, 16>> random_bytes16();
Result<Nonce24> random_nonce24();
Result<std::array<std::uint8_t, 12>> random_bytes12();

// Fills `out` from the operating system (any size), with the same failure.
Status random_fill(std::span<std::uint8_t> out);

}  // namespace kst::crypto
