/*
 * Pins how the two name functions shorten a name: one cuts at 64, the other at 63 bytes without
 * splitting a character, and both drop invisible characters.
 */
#include "core/mesh/peer_name.hpp"

#include <gtest/gtest.h>

namespace kst::mesh {
namespace {

TEST(PeerName, InvisibleCharactersGoAndTheRestIsCut) {
  const std::string letters(70, 'a');
  EXPECT_EQ(hello_name_clean(letters), std::string(64, 'a'));
  EXPECT_EQ(peer_name_sanitize(letters), std::string(63, 'a'));
  // Thirty-two characters of two bytes make 64 bytes. Byte 63 would fall inside the last one, so
  // that cut steps back to 62.
  std::string two_byte;
  for (int i = 0; i < 32; ++i) two_byte += "\u00e9";
  EXPECT_EQ(peer_name_sanitize(two_byte).size(), 62u);  // 31 whole characters
  EXPECT_EQ(hello_name_clean(two_byte), two_byte);
  // Controls, zero-width and bidirectional characters do not count toward the limit.
  const std::string hidden = "a\n\t\u00ad\u061c\u180e\u200b\u200f\u2028\u202e\u2060\u2066\u206f\ufeff\u007f\u009fb";
  EXPECT_EQ(hello_name_clean(hidden), "ab");
  EXPECT_EQ(peer_name_sanitize(hidden), "ab");
  EXPECT_EQ(hello_name_clean("Caf\u00e9 \u00fcber"), "Caf\u00e9 \u00fcber");
}

}  // namespace
}  // namespace kst::mesh
