/*
 * Checks that a candidate key is accepted only if its base64 text decodes to exactly 32 bytes and
 * the typed code matches the short code computed from those bytes.
 */
#include "core/pairing/candidate_key.hpp"

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/crypto/short_code.hpp"
#include "core/error/core_error.hpp"

namespace kst::pairing {
namespace {

TEST(CandidateKey, KeyAndShortCodeMustBothHold) {
  crypto::Bytes32 key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::string text = base64_encode(key);
  const std::string shown = crypto::device_short_code(key);  // "7XSK-0AV9-NS06Y"
  // An empty error means success. Case, spaces and dashes do not matter and the letter O counts as
  // 0. Cutting to 43 characters removes the one "=" that pads 32 bytes to 44.
  struct Case {
    std::string key_text, typed, error;
  } cases[] = {
      {text, shown, ""},
      {text, "7xsk 0av9 ns06y", ""},
      {text, "7XSK0AV9NSO6Y", ""},
      {text, "7XSK-0AV9-NS06", "pairing code does not match the device's public key"},
      {text, "", "pairing code does not match the device's public key"},
      {text.substr(0, 43), shown, "malformed key: candidate public key is not valid base64"},
      {base64_encode(Bytes(31, 1)), shown, "malformed key: candidate public key must be 32 bytes"},
  };
  for (const auto& c : cases) {
    auto r = candidate_device_key_decode(c.key_text, c.typed);
    EXPECT_EQ(r.ok() ? std::string() : r.error().message(), c.error) << c.typed;
    if (r.ok()) {
      EXPECT_EQ(*r, key);
    }
  }
}

}  // namespace
}  // namespace kst::pairing
