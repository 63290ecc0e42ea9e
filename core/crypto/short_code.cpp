/*
 * Derives a short code from a public key and checks typed text against it. Both sides of the check
 * pass through short_code_normalize, so hyphens and letter case don't affect the answer.
 */
#include "core/crypto/short_code.hpp"

#include <array>
#include <cstdint>

#include "core/base/secret.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/hkdf.hpp"

namespace kst::crypto {

std::string device_short_code(ByteView public_key) {
  const Key32 prk = hkdf_sha256_extract({}, public_key);
  std::array<std::uint8_t, 8> out{};
  // Eight bytes are far below the expand limit: this cannot fail.
  (void)hkdf_sha256_expand(prk.view(), as_bytes(kShortCodeInfo), out);
  std::uint64_t bits = 0;
  for (std::uint8_t b : out) bits = (bits << 8) | b;
  std::string chars;
  // Shifts 59, 54 down to 4 give twelve characters from the top 60 bits. The last 4 bits move up
  // by one below: 1011 becomes 10110, index 22, "P".
  for (int shift = 59; shift >= 0; shift -= 5) chars.push_back(kShortCodeAlphabet[(bits >> shift) & 31]);
  chars.push_back(kShortCodeAlphabet[(bits & 15) << 1]);
  return chars.substr(0, 4) + "-" + chars.substr(4, 4) + "-" + chars.substr(8, 5);
}

void short_code_normalize(std::string_view typed, std::string& out) {
  std::size_t pos = 0;
  while (pos < typed.size()) {
    const std::size_t start = pos;
    const auto cp = utf8::next(typed, pos);
    if (!cp) {  // a byte that is not UTF-8 stays as it is
      out.push_back(typed[pos++]);
      continue;
    }
    if (utf8::is_white_space(*cp) || *cp == '-' || *cp == '_') continue;
    if (*cp >= 0x80) {
      out.append(typed.substr(start, pos - start));
      continue;
    }
    char c = static_cast<char>(*cp);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Runs after the upper-casing, so "l" and "i" become 1 too. The alphabet has no I, L or O, so
    // no derived code is altered.
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    out.push_back(c);
  }
}

bool short_code_matches(ByteView public_key, std::string_view typed) {
  std::string expected, got;
  short_code_normalize(device_short_code(public_key), expected);
  short_code_normalize(typed, got);
  return constant_time_equal(as_bytes(expected), as_bytes(got));
}

}  // namespace kst::crypto
