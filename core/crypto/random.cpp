/*
 * Turns the base layer's random source into the crypto layer's. The fixed-size functions go
 * through random_array to random_fill, the one place where a failed read becomes a crypto error.
 */
#include "core/crypto/random.hpp"

#include <string>
#include <string_view>

#include "core/base/os_random.hpp"
#include "core/crypto/crypto_error.hpp"

namespace kst::crypto {
namespace {

// The system's own text, without the base layer's prefix.
std::string os_text(const Error& e) {
  constexpr std::string_view kPrefix = "random source failed: ";
  std::string_view m = e.message();
  // For a message shorter than the prefix, substr stops at its end, so the comparison fails and
  // the text passes unchanged.
  if (m.substr(0, kPrefix.size()) == kPrefix) m.remove_prefix(kPrefix.size());
  return std::string(m);
}

template <std::size_t N>
Result<std::array<std::uint8_t, N>> random_array() {
  std::array<std::uint8_t, N> out{};
  KST_TRY_STATUS(random_fill(out));
  return out;
}

}  // namespace

Status random_fill(std::span<std::uint8_t> out) {
  auto st = os_random(out);
  if (!st.ok()) return crypto_error(CryptoFailure::Random, os_text(st.error()));
  return {};
}

Result<std::array<std::uint8_t, 16>> random_bytes16() { return random_array<16>(); }
Result<Nonce24> random_nonce24() { return random_array<kAeadNonceSize>(); }
Result<std::array<std::uint8_t, 12>> random_bytes12() { return random_array<12>(); }

}  // namespace kst::crypto
