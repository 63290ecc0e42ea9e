/*
 * Checks device ids against two textual forms, one of fixed length in lowercase hex and one wider,
 * and makes new ids of the fixed form from random bytes.
 */
#include "core/mesh/device_id.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"

namespace kst::mesh {

// The length is compared first, so n = 0 accepts just the empty text; capitals fail, as "0A" does
// with n = 2.
bool is_lower_hex(std::string_view text, std::size_t n) {
  if (text.size() != n) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_mesh_device_id(std::string_view id) { return is_lower_hex(id, kMeshDeviceIdLength); }

bool is_peer_device_id(std::string_view id) {
  if (id.empty() || id.size() > kPeerDeviceIdMax) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status peer_device_id_check(std::string_view id) {
  if (is_peer_device_id(id)) return {};
  // Length is reported before characters: an id of 65 bytes that also holds a space gets the
  // length message.
  if (id.empty() || id.size() > kPeerDeviceIdMax)
    return Error(fmt::format("peer announced a device id of {} bytes; 1..={} required", id.size(), kPeerDeviceIdMax));
  return Error("peer announced a device id with characters outside [A-Za-z0-9_-]");
}

Status peer_device_id_check_opt(std::string_view id) { return id.empty() ? Status() : peer_device_id_check(id); }

}  // namespace kst::mesh

namespace kst::mesh {

Result<std::string> mesh_device_id_generate() {
  std::array<std::uint8_t, 4> raw{};
  // A failed fill must return here, because raw starts as zeros and would otherwise encode to a
  // plausible id.
  KST_TRY_STATUS(crypto::random_fill(raw));
  return hex_encode(ByteView(raw));
}

}  // namespace kst::mesh
