#include "core/control/workspace.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"

namespace kst::control {

using json::field;
using json::kDefaulted;
using json::record;

json::EnumSpec kst_enum(const EdgeMapping*) { return json::enumeration("EdgeMapping", "Stretch", "Exact"); }
json::EnumSpec kst_enum(const DisplayEdge*) {
  return json::enumeration("DisplayEdge", "Left", "Right", "Top", "Bottom");
}

json::RecordSpec kst_record(const DisplayDescriptor*) {
  using D = DisplayDescriptor;
  return record("DisplayDescriptor", field("display_key", &D::display_key), field("name", &D::name),
                field("logical_x", &D::logical_x), field("logical_y", &D::logical_y), field("logical_w", &D::logical_w),
                field("logical_h", &D::logical_h), field("scale_milli", &D::scale_milli),
                field("rotation", &D::rotation), field("flags", &D::flags));
}
json::RecordSpec kst_record(const Placement*) {
  return record("Placement", field("device_key", &Placement::device_key, kDefaulted),
                field("display_key", &Placement::display_key), field("workspace_x", &Placement::workspace_x),
                field("workspace_y", &Placement::workspace_y));
}
json::RecordSpec kst_record(const Participant*) {
  return record("Participant", field("device_key", &Participant::device_key), field("mesh_id", &Participant::mesh_id),
                field("enabled", &Participant::enabled));
}
json::RecordSpec kst_record(const BoundaryLink*) {
  using L = BoundaryLink;
  return record("BoundaryLink", field("from_device", &L::from_device, kDefaulted),
                field("from_display", &L::from_display), field("from_edge", &L::from_edge),
                field("from_interval", &L::from_interval), field("to_device", &L::to_device, kDefaulted),
                field("to_display", &L::to_display), field("to_edge", &L::to_edge),
                field("to_interval", &L::to_interval));
}
json::RecordSpec kst_record(const Workspace*) {
  using W = Workspace;
  return record("Workspace", field("schema_version", &W::schema_version), field("revision", &W::revision),
                field("participants", &W::participants), field("placements", &W::placements),
                field("saved_displays", &W::saved_displays), field("links", &W::links),
                field("user_arranged", &W::user_arranged, kDefaulted),
                field("edge_mapping", &W::edge_mapping, kDefaulted), field("arranged_by", &W::arranged_by, kDefaulted),
                field("arranged_at_ms", &W::arranged_at_ms, kDefaulted));
}

bool display_descriptor_within_bounds(const DisplayDescriptor& d) {
  constexpr std::int32_t kCoordMax = 1'000'000;
  return d.name.size() <= 64 && d.logical_w >= 1 && d.logical_w <= 65536 && d.logical_h >= 1 && d.logical_h <= 65536 &&
         d.logical_x >= -kCoordMax && d.logical_x <= kCoordMax && d.logical_y >= -kCoordMax &&
         d.logical_y <= kCoordMax && d.scale_milli >= 1 && d.scale_milli <= 16000 &&
         (d.rotation == 0 || d.rotation == 90 || d.rotation == 180 || d.rotation == 270);
}

Result<std::vector<DisplayDescriptor>> display_list_read(ByteView frame) {
  if (frame.empty()) return std::vector<DisplayDescriptor>{};
  KST_TRY(auto list,
          json::record_from_frame<std::vector<DisplayDescriptor>>(frame, kDisplaysFrameMax, "oversized displays frame",
                                                                  "peer sent an unrecognized display list"));
  if (list.size() > kDisplaysMax) return Error("peer sent too many displays");
  for (const auto& d : list)
    if (!display_descriptor_within_bounds(d)) return Error("peer display geometry exceeds sanity bounds");
  return list;
}

Result<std::string> display_list_serialize(const std::vector<DisplayDescriptor>& displays) {
  if (displays.size() > kDisplaysMax) return Error("too many displays to send");
  if (displays.empty()) return std::string();
  return json::record_to_frame(displays, kDisplaysFrameMax, "displays frame too large");
}

}  // namespace kst::control
