/*
 * Turns a name received from a peer into one to show and store, counting characters by their UTF-8
 * lead bytes so that the length cut does not split one.
 */
#include "desktop/pairing/pair_names.hpp"

#include "core/mesh/peer_name.hpp"

namespace kst::desktop::pairing {

namespace {
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
}  // namespace

std::string pair_device_name_clean(std::string_view name, std::string_view fallback) {
  std::string clean = kst::mesh::hello_name_clean(name);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (is_continuation(clean[i])) continue;
    // The first byte of the 41st character ends the name: 41 two-byte letters are cut at byte 80,
    // which leaves 40.
    if (chars++ == kPairNameMaxChars) {
      clean.resize(i);
      break;
    }
  }
  // Trimmed after the cut, which may itself leave a space at the end.
  std::size_t b = 0, e = clean.size();
  while (b < e && is_space(clean[b])) ++b;
  while (e > b && is_space(clean[e - 1])) --e;
  clean = clean.substr(b, e - b);
  return clean.empty() ? std::string(fallback) : clean;
}

std::string pair_device_name_clean(std::string_view name) { return pair_device_name_clean(name, kPairNameFallback); }

}  // namespace kst::desktop::pairing
