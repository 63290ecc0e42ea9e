/*
 * Settles the pairing protocol version on either side, falling back to the lowest when the device
 * has no usable mesh id, and reads a version number from text.
 */
#include "core/pairing/pairing_version.hpp"

#include <algorithm>

#include "core/mesh/device_id.hpp"

namespace kst::pairing {

std::uint32_t pair_offered_version(std::string_view own_mesh_id) {
  return mesh::is_mesh_device_id(own_mesh_id) ? kPairVersionMax : kPairVersionMin;
}

std::uint32_t pair_choose_version(std::string_view own_mesh_id, std::optional<std::uint32_t> advertised) {
  if (!mesh::is_mesh_device_id(own_mesh_id)) return kPairVersionMin;
  if (!advertised) return kPairVersionTypedAddress;
  if (*advertised < kPairVersionMeshIds) return kPairVersionMin;
  // An advertised 12 gives 10, while 6 stays 6.
  return std::min(*advertised, kPairVersionMax);
}

std::optional<std::uint32_t> pair_version_text_parse(std::string_view text) {
  // The length cap bounds v at 9999, so the sum below cannot overflow; "0007" gives 7.
  if (text.empty() || text.size() > 4) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v < 1 || v > 1000) return std::nullopt;
  return v;
}

}  // namespace kst::pairing
