#pragma once
// The two requests a device makes on a connection of their own: fetching one clip by name ("get")
// and sending a usage record ("usage"). Each runs on an authenticated session after the op frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/lan/session.hpp"

namespace kst::lan {

// The answer to a "get": whether the peer has the clip and the size of the body frame that follows.
struct GetByNameResponse {
  bool found = false;
  std::uint64_t size = 0;
  friend bool operator==(const GetByNameResponse&, const GetByNameResponse&) = default;
};
json::RecordSpec kst_record(const GetByNameResponse*);

inline constexpr std::size_t kUsageFrameMax = 262'144;

// Writes the request, reads the answer and, when found, the body: its bytes, none when the peer
// lacks the clip, LanProtocol "get-by-name size mismatch" when the body is not the size announced.
Result<std::optional<Bytes>> get_by_name_client(Session& s, std::string_view name);
// One frame of at most 262,144 bytes; LanProtocol "usage frame too large" (nothing written) above.
Status usage_frame_write(Session& s, ByteView payload);

// A peer's usage rows as received, with the id the session proved.
using UsageRowsSink = std::function<void(std::string_view peer, ByteView rows)>;
// The server side after {"op":"usage"}: the rows frame to `sink` (empty: read and dropped), nothing
// answered; "oversized usage frame" above 262,144 bytes, before the body is read.
Status lan_serve_usage(Session& s, const UsageRowsSink& sink);

}  // namespace kst::lan
