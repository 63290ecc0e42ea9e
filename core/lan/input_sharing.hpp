#pragma once
// "displays" and "control_grant", the two operations of input sharing between a set's devices.
// This platform does not share input: a peer's display list and grant notice are read and checked
// (a peer that sends nonsense hears of it in the log), nothing of them is kept, and the answer is
// always no displays and no notice.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

inline constexpr std::uint32_t kDisplaysReplyVersion = 14;
inline constexpr std::uint32_t kControlGrantReplyVersion = 16;
inline constexpr std::size_t kDisplaysFrameMax = 16384;
inline constexpr std::size_t kDisplaysMax = 16;
inline constexpr std::size_t kDisplayNameMax = 64;

// One display of the input-sharing feature.
struct DisplayDescriptor {
  std::array<std::uint8_t, 16> display_key{};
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
json::RecordSpec kst_record(const DisplayDescriptor*);

// Name at most 64 bytes, x and y within ±1,000,000, width and height 1..65,536, scale 1..16,000,
// rotation 0, 90, 180 or 270.
bool display_is_sane(const DisplayDescriptor& d);

// A displays frame's payload: empty is no displays; "oversized displays frame", "peer sent an
// unrecognized display list", "peer sent too many displays", "peer display geometry exceeds
// sanity bounds".
Result<std::vector<DisplayDescriptor>> displays_decode(ByteView payload);
// Empty for none; "too many displays to send", "displays frame too large".
Result<std::string> displays_encode(const std::vector<DisplayDescriptor>& displays);
// A grant frame's payload: empty is no notice; otherwise control_grant_notice_read.
Result<std::optional<ControlGrantNotice>> control_grant_decode(ByteView payload);
// Empty for none; "control grant notice too large" for a key over 64 characters.
Result<std::string> control_grant_encode(const std::optional<ControlGrantNotice>& notice);

// The frame readers (the cap checked before the body is read) and writers of a session.
Result<std::vector<DisplayDescriptor>> lan_read_displays(Session& s);
Status lan_write_displays(Session& s, const std::vector<DisplayDescriptor>& displays);
Result<std::optional<ControlGrantNotice>> lan_read_control_grant(Session& s);
Status lan_write_control_grant(Session& s, const std::optional<ControlGrantNotice>& notice);

// The server sides; both log their failures and always succeed.
Status lan_serve_displays(Session& s);
Status lan_serve_control_grant(Session& s);

}  // namespace kst::lan
