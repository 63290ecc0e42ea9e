#pragma once
// Receiving one frame of a small operation whose refusal of an oversized frame has its own text:
// the length word is checked against the cap before the body is read.

#include <cstdint>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

// The frame, LanProtocol `oversized` above `cap`, or the session's own failure.
Result<Bytes> lan_receive_capped(Session& s, std::uint64_t cap, std::string_view oversized);

}  // namespace kst::lan
