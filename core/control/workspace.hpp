#pragma once
// The stored input-sharing workspace (the settings' `control_workspace`) and its parts, and the
// display descriptors that two devices exchange in the LAN "displays" operation. Byte strings
// here are JSON arrays of numbers; enumeration words are PascalCase.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::control {

using DisplayKey = std::array<std::uint8_t, 16>;
using DeviceKey = std::array<std::uint8_t, 32>;          // all zero where a device key was left out
using Interval = std::pair<std::int32_t, std::int32_t>;  // [start, end], in either order

enum class EdgeMapping { kStretch, kExact };
enum class DisplayEdge { kLeft, kRight, kTop, kBottom };
json::EnumSpec kst_enum(const EdgeMapping*);
json::EnumSpec kst_enum(const DisplayEdge*);

struct DisplayDescriptor {
  DisplayKey display_key{};
  std::string name;
  std::int32_t logical_x = 0;
  std::int32_t logical_y = 0;
  std::uint32_t logical_w = 0;
  std::uint32_t logical_h = 0;
  std::uint32_t scale_milli = 0;
  std::uint16_t rotation = 0;
  std::uint8_t flags = 0;
  friend bool operator==(const DisplayDescriptor&, const DisplayDescriptor&) = default;
};

struct Placement {
  DeviceKey device_key{};
  DisplayKey display_key{};
  std::int32_t workspace_x = 0;
  std::int32_t workspace_y = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct Participant {
  DeviceKey device_key{};
  std::string mesh_id;
  bool enabled = false;
  friend bool operator==(const Participant&, const Participant&) = default;
};

struct BoundaryLink {
  DeviceKey from_device{};
  DisplayKey from_display{};
  DisplayEdge from_edge = DisplayEdge::kLeft;
  Interval from_interval{};
  DeviceKey to_device{};
  DisplayKey to_display{};
  DisplayEdge to_edge = DisplayEdge::kLeft;
  Interval to_interval{};
  friend bool operator==(const BoundaryLink&, const BoundaryLink&) = default;
};

struct Workspace {
  std::uint32_t schema_version = 0;
  std::uint64_t revision = 0;
  std::vector<Participant> participants;
  std::vector<Placement> placements;
  std::vector<std::pair<DeviceKey, DisplayDescriptor>> saved_displays;  // owning device, display
  std::vector<BoundaryLink> links;
  bool user_arranged = false;
  EdgeMapping edge_mapping = EdgeMapping::kStretch;
  DeviceKey arranged_by{};
  std::uint64_t arranged_at_ms = 0;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

json::RecordSpec kst_record(const DisplayDescriptor*);
json::RecordSpec kst_record(const Placement*);
json::RecordSpec kst_record(const Participant*);
json::RecordSpec kst_record(const BoundaryLink*);
json::RecordSpec kst_record(const Workspace*);

// The sanity bounds a received descriptor must meet: name at most 64 bytes, width and height 1 to
// 65,536, x and y within +-1,000,000, scale 1 to 16,000 thousandths, rotation a right angle.
bool display_descriptor_within_bounds(const DisplayDescriptor& d);

inline constexpr std::size_t kDisplaysFrameMax = 16384;
inline constexpr std::size_t kDisplaysMax = 16;

// A "displays" frame: an empty payload is an empty list; otherwise a JSON array of descriptors,
// refused whole with "oversized displays frame", "peer sent an unrecognized display list", "peer
// sent too many displays" or "peer display geometry exceeds sanity bounds".
Result<std::vector<DisplayDescriptor>> display_list_read(ByteView frame);
// The payload for a list: empty for no displays; "too many displays to send", "displays frame too
// large".
Result<std::string> display_list_serialize(const std::vector<DisplayDescriptor>& displays);

}  // namespace kst::control
