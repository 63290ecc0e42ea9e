/*
 * Caps a single session receive and rewrites only the session's kTooLarge error in the caller's
 * wording, so a dropped connection still surfaces as itself.
 */
#include "core/lan/capped_frames.hpp"

#include "core/error/core_error.hpp"
#include "core/lan/frame.hpp"

namespace kst::lan {

Result<Bytes> lan_receive_capped(Session& s, std::uint64_t cap, std::string_view oversized) {
  auto frame = s.receive(cap);
  if (frame.ok()) return frame;
  const CoreError* ce = as_core_error(frame.error());
  if (ce != nullptr && ce->code == CoreErrorCode::kTooLarge) return lan_protocol_error(oversized);
  return std::move(frame).error();
}

}  // namespace kst::lan
