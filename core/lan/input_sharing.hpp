#pragma once
// "displays" and "control_grant", the two operations of input sharing between a set's devices.
// This platform does not share input: a peer's display list (`core/control`'s descriptors and
// bounds) and grant notice are read and checked, so a peer that sends nonsense hears of it in the
// log, nothing of them is kept, and the answer is always no displays and no notice.

#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/control/workspace.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

// A grant frame's payload: empty is no notice; otherwise control_grant_notice_read.
Result<std::optional<ControlGrantNotice>> control_grant_decode(ByteView payload);
// Empty for none; "control grant notice too large" for a key over 64 characters.
Result<std::string> control_grant_encode(const std::optional<ControlGrantNotice>& notice);

// The frame readers (the cap checked before the body is read) and writers of a session.
Result<std::vector<control::DisplayDescriptor>> lan_read_displays(Session& s);
Status lan_write_displays(Session& s, const std::vector<control::DisplayDescriptor>& displays);
Result<std::optional<ControlGrantNotice>> lan_read_control_grant(Session& s);
Status lan_write_control_grant(Session& s, const std::optional<ControlGrantNotice>& notice);

// The server sides; both log their failures and always succeed.
Status lan_serve_displays(Session& s);
Status lan_serve_control_grant(Session& s);

}  // namespace kst::lan
