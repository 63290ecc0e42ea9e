/*
 * Reads one frame from the peer, then answers with an empty value whatever the read gave, for
 * displays and for control grants alike. The readers put a size cap in front of the decoder, and
 * the writers serialize first and send only once that has succeeded. Nothing is kept between
 * calls; the session passed in is all the functions share.
 */
#include "core/lan/input_sharing.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/lan/capped_frames.hpp"

namespace kst::lan {

Result<std::optional<ControlGrantNotice>> control_grant_decode(ByteView payload) {
  // Has to come before the decoder: zero bytes stand for no notice here, and control_grant_encode
  // writes that same form, so the two agree in both directions.
  if (payload.empty()) return std::optional<ControlGrantNotice>();
  KST_TRY(auto notice, control_grant_notice_read(payload));
  return std::optional<ControlGrantNotice>(std::move(notice));
}

Result<std::string> control_grant_encode(const std::optional<ControlGrantNotice>& notice) {
  if (!notice) return std::string();
  // control_grant_notice_read applies the same bound, so a key that is too long fails here before
  // anything is sent. A key of exactly the maximum length passes.
  if (notice->for_device_pub.size() > kControlGrantKeyMax) return Error("control grant notice too large");
  return control_grant_notice_serialize(*notice);
}

Result<std::vector<control::DisplayDescriptor>> lan_read_displays(Session& s) {
  KST_TRY(const Bytes frame, lan_receive_capped(s, control::kDisplaysFrameMax, "oversized displays frame"));
  return control::display_list_read(frame);
}

Status lan_write_displays(Session& s, const std::vector<control::DisplayDescriptor>& displays) {
  KST_TRY(const std::string payload, control::display_list_serialize(displays));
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
  // A failed read does not return early: the empty list below is still sent. Since a failed send
  // is only logged too, the returned status never tells the caller whether the peer was answered.
  if (auto displays = lan_read_displays(s); !displays.ok())
    log_line(fmt::format("lan: receiving displays from {} failed: {}", shown, displays.error().message()));
  if (Status st = lan_write_displays(s, {}); !st.ok())
    log_line(fmt::format("lan: replying with displays to {} failed: {}", shown, st.error().message()));
  return {};
}

Status lan_serve_control_grant(Session& s) {
  const std::string shown = log_outside(s.peer().device);
  if (auto notice = lan_read_control_grant(s); !notice.ok())
    log_line(fmt::format("lan: receiving a control grant from {} failed: {}", shown, notice.error().message()));
  // std::nullopt becomes an empty string in control_grant_encode, so the reply is a frame with an
  // empty payload.
  if (Status st = lan_write_control_grant(s, std::nullopt); !st.ok())
    log_line(fmt::format("lan: replying with a control grant to {} failed: {}", shown, st.error().message()));
  return {};
}

}  // namespace kst::lan
