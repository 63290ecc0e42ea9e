/*
 * Derives a short code from a public key and compares a typed code with it. The code is 64 bits of
 * HKDF output written as 13 characters of five bits each, grouped 4-4-5.
 */
#include "core/vault/device_code.hpp"

#include <array>
#include <cstdint>

#include "core/crypto/hkdf.hpp"

namespace kst::vault {

std::string device_short_code(ByteView public_key) {
  const crypto::Key32 prk = crypto::hkdf_sha256_extract({}, public_key);
  std::array<std::uint8_t, 8> out{};
  // Eight bytes are far below the expand limit: this cannot fail.
  (void)crypto::hkdf_sha256_expand(ByteView(prk.bytes), as_bytes(kShortCodeInfo), out);
  std::uint64_t bits = 0;
  // The first byte ends up in the top bits, so the code does not depend on the machine's byte
  // order.
  for (std::uint8_t b : out) bits = (bits << 8) | b;
  std::string chars;
  // The shifts 59, 54 and so on down to 4 give twelve characters from the top 60 bits.
  for (int shift = 59; shift >= 0; shift -= 5) chars.push_back(kShortCodeAlphabet[(bits >> shift) & 31]);
  // The last four bits are padded with a zero on the right: 1011 becomes 10110, index 22.
  chars.push_back(kShortCodeAlphabet[(bits & 15) << 1]);
  return chars.substr(0, 4) + "-" + chars.substr(4, 4) + "-" + chars.substr(8, 5);
}

bool device_short_code_matches(ByteView public_key, std::string_view typed) {
  std::string norm;
  for (char c : typed) {
    // Separators and letter case are forgiven, but the characters left must match in full.
    if (c == '-' || c == ' ' || c == '\t') continue;
    norm.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  std::string want;
  for (char c : device_short_code(public_key))
    if (c != '-') want.push_back(c);
  return !norm.empty() && norm == want;
}

}  // namespace kst::vault
