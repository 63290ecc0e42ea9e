#pragma once
// Argon2id (RFC 9106, version 0x13) over libargon2, one thread per lane. The costs come from files
// and peers, so they are checked against a floor (a downgrade) and a ceiling (a denial of service)
// before anything is allocated.

#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

struct Argon2Params {
  std::uint32_t m_cost = 0;       // memory, KiB
  std::uint32_t t_cost = 0;       // passes
  std::uint32_t parallelism = 0;  // lanes
};

// The floor: anything below is refused as WeakKdfParams.
inline constexpr std::uint32_t kArgon2MinMemoryKib = 19456;
inline constexpr std::uint32_t kArgon2MinPasses = 2;
inline constexpr std::uint32_t kArgon2MinLanes = 1;

// The ceiling, well above the strongest parameters the system writes (65,536 KiB, 3 passes, 4
// lanes): anything above is refused as Kdf before memory is allocated.
inline constexpr std::uint32_t kArgon2MaxMemoryKib = 262144;
inline constexpr std::uint32_t kArgon2MaxPasses = 10;
inline constexpr std::uint32_t kArgon2MaxLanes = 16;

// The passphrase key: a 32-byte Argon2id output with no secret and no associated data. The
// passphrase is used exactly as handed in. Failures: WeakKdfParams (floor, checked first: memory,
// passes, lanes), Kdf carrying Argon2's own text (its parameter rules, such as at least 8 KiB per
// lane or a salt of at least 8 bytes) or the ceiling's text.
Result<Key32> argon2id_derive_key(ByteView passphrase, ByteView salt, const Argon2Params& params);

// Argon2id with every input of the standard, no floor (for the standard's test vectors and
// peers); the ceiling and Argon2's own rules still apply (Kdf).
Status argon2id_raw(ByteView password, ByteView salt, ByteView secret, ByteView associated_data,
                    const Argon2Params& params, std::span<std::uint8_t> out);

}  // namespace kst::crypto
