#include "core/lan/input_sharing.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"
#include "core/lan/capped_frames.hpp"

namespace kst::lan {

json::RecordSpec kst_record(const DisplayDescriptor*) {
  using namespace kst::json;
  using D = DisplayDescriptor;
  return record("DisplayDescriptor", field("display_key", &D::display_key), field("name", &D::name),
                field("logical_x", &D::logical_x), field("logical_y", &D::logical_y), field("logical_w", &D::logical_w),
                field("logical_h", &D::logical_h), field("scale_milli", &D::scale_milli),
                field("rotation", &D::rotation), field("flags", &D::flags));
}

bool display_is_sane(const DisplayDescriptor& d) {
  constexpr std::int32_t kOffsetMax = 1'000'000;
  const auto in = [](auto v, auto lo, auto hi) { return v >= lo && v <= hi; };
  return d.name.size() <= kDisplayNameMax && in(d.logical_x, -kOffsetMax, kOffsetMax) &&
         in(d.logical_y, -kOffsetMax, kOffsetMax) && in(d.logical_w, 1u, 65'536u) && in(d.logical_h, 1u, 65'536u) &&
         in(d.scale_milli, 1u, 16'000u) &&
         (d.rotation == 0 || d.rotation == 90 || d.rotation == 180 || d.rotation == 270);
}

Result<std::vector<DisplayDescriptor>> displays_decode(ByteView payload) {
  if (payload.empty()) return std::vector<DisplayDescriptor>{};
  KST_TRY(auto displays,
          json::record_from_frame<std::vector<DisplayDescriptor>>(
              payload, kDisplaysFrameMax, "oversized displays frame", "peer sent an unrecognized display list"));
  if (displays.size() > kDisplaysMax) return Error("peer sent too many displays");
  for (const auto& d : displays)
    if (!display_is_sane(d)) return Error("peer display geometry exceeds sanity bounds");
  return displays;
}

Result<std::string> displays_encode(const std::vector<DisplayDescriptor>& displays) {
  if (displays.size() > kDisplaysMax) return Error("too many displays to send");
  if (displays.empty()) return std::string();
  return json::record_to_frame(displays, kDisplaysFrameMax, "displays frame too large");
}

Result<std::optional<ControlGrantNotice>> control_grant_decode(ByteView payload) {
  if (payload.empty()) return std::optional<ControlGrantNotice>();
  KST_TRY(auto notice, control_grant_notice_read(payload));
  return std::optional<ControlGrantNotice>(std::move(notice));
}

Result<std::string> control_grant_encode(const std::optional<ControlGrantNotice>& notice) {
  if (!notice) return std::string();
  if (notice->for_device_pub.size() > kControlGrantKeyMax) return Error("control grant notice too large");
  return control_grant_notice_serialize(*notice);
}

Result<std::vector<DisplayDescriptor>> lan_read_displays(Session& s) {
  KST_TRY(const Bytes frame, lan_receive_capped(s, kDisplaysFrameMax, "oversized displays frame"));
  return displays_decode(frame);
}

Status lan_write_displays(Session& s, const std::vector<DisplayDescriptor>& displays) {
  KST_TRY(const std::string payload, displays_encode(displays));
  return s.send(as_bytes(payload));
}

Result<std::optional<ControlGrantNotice>> lan_read_control_grant(Session& s) {
  KST_TRY(const Bytes frame, lan_receive_capped(s, kControlGrantFrameMax, "oversized control grant frame"));
  return control_grant_decode(frame);
}

Status lan_write_control_grant(Session& s, const std::optional<ControlGrantNotice>& notice) {
  KST_TRY(const std::string payload, control_grant_encode(notice));
  return s.send(as_bytes(payload));
}

Status lan_serve_displays(Session& s) {
  const std::string shown = log_outside(s.peer().device);
  if (auto displays = lan_read_displays(s); !displays.ok())
    log_line(fmt::format("lan: receiving displays from {} failed: {}", shown, displays.error().message()));
  if (s.peer().version < kDisplaysReplyVersion) return {};
  if (Status st = lan_write_displays(s, {}); !st.ok())
    log_line(fmt::format("lan: replying with displays to {} failed: {}", shown, st.error().message()));
  return {};
}

Status lan_serve_control_grant(Session& s) {
  const std::string shown = log_outside(s.peer().device);
  if (auto notice = lan_read_control_grant(s); !notice.ok())
    log_line(fmt::format("lan: receiving a control grant from {} failed: {}", shown, notice.error().message()));
  if (s.peer().version < kControlGrantReplyVersion) return {};
  if (Status st = lan_write_control_grant(s, std::nullopt); !st.ok())
    log_line(fmt::format("lan: replying with a control grant to {} failed: {}", shown, st.error().message()));
  return {};
}

}  // namespace kst::lan
