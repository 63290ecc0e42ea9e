#pragma once
// The two forms of device identifiers: the mesh id of membership data and the wider id that a peer
// announces on the LAN.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::mesh {

inline constexpr std::size_t kMeshDeviceIdLength = 8;
inline constexpr std::size_t kPeerDeviceIdMax = 64;

// Exactly 8 characters of 0-9 and a-f.
bool is_mesh_device_id(std::string_view id);
// 1 to 64 characters of A-Z, a-z, 0-9, "-" and "_".
bool is_peer_device_id(std::string_view id);
// is_peer_device_id, or "peer announced a device id of <n> bytes; 1..=64 required" (length), or
// "peer announced a device id with characters outside [A-Za-z0-9_-]".
Status peer_device_id_check(std::string_view id);
// The empty id passes (a joiner without a mesh id yet); any other goes through peer_device_id_check.
Status peer_device_id_check_opt(std::string_view id);
// Exactly n characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t n);

}  // namespace kst::mesh

namespace kst::mesh {

// A new mesh id: 8 lowercase hexadecimal digits from 4 bytes of the system's random source.
Result<std::string> mesh_device_id_generate();

}  // namespace kst::mesh
