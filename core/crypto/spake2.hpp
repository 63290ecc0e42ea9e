#pragma once
// SPAKE2 over the Ed25519 group, in its common asymmetric form: side A sends x·B + pw·M, side B
// sends y·B + pw·N, each on the wire as one side byte ('A' or 'B') and the 32-byte encoded point.
// M and N are the usual points of unknown discrete logarithm hashed from the texts "M" and "N";
// the password becomes a scalar by HKDF-SHA256 (info "SPAKE2 pw", 48 bytes, read big-endian,
// reduced mod the group order); the shared key is
// SHA-256(SHA-256(pw) ‖ SHA-256(idA) ‖ SHA-256(idB) ‖ X ‖ Y ‖ K).
// A wrong password gives the two sides unrelated keys; only a key confirmation shows it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"

namespace kst::crypto {

enum class Spake2Side : std::uint8_t { kA = 0x41, kB = 0x42 };

inline constexpr std::size_t kSpake2MessageSize = 33;
// Bytes of randomness behind one side's secret scalar (read big-endian, reduced mod the order).
inline constexpr std::size_t kSpake2SeedSize = 64;

using Spake2Message = std::array<std::uint8_t, kSpake2MessageSize>;
using Spake2Seed = std::span<const std::uint8_t, kSpake2SeedSize>;

// One side of one run. Every secret it holds is wiped when it is dropped; it can be finished once.
class Spake2 {
 public:
  // A fresh run with a scalar from the operating system's random source (Random on failure).
  static Result<Spake2> start(Spake2Side side, ByteView password, ByteView id_a, ByteView id_b);
  // The same with the scalar's randomness given, for reproducible runs.
  static Result<Spake2> start_seeded(Spake2Side side, ByteView password, ByteView id_a, ByteView id_b, Spake2Seed seed);

  Spake2(Spake2&&) noexcept = default;
  Spake2& operator=(Spake2&&) noexcept = default;
  Spake2(const Spake2&) = delete;
  Spake2& operator=(const Spake2&) = delete;
  ~Spake2() = default;

  Spake2Side side() const { return side_; }
  // The message to send: the side byte and the encoded point.
  const Spake2Message& message() const { return message_; }

  // The shared key from the other side's message. Fails (MalformedKey) for a message that is not
  // 33 bytes, does not carry the other side's byte, is not a point of the prime-order group, or is
  // this side's own point sent back. The run's secrets are wiped whatever the answer.
  Result<Key32> finish(ByteView inbound) &&;

 private:
  Spake2() = default;

  Spake2Side side_ = Spake2Side::kA;
  Key32 scalar_;
  Key32 pw_scalar_;
  Key32 pw_hash_;
  Bytes32 id_a_hash_{};
  Bytes32 id_b_hash_{};
  Spake2Message message_{};
};

}  // namespace kst::crypto
