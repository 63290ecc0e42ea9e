#pragma once
// The one request the mesh makes on a connection of its own, "get": connect (1.5 s), 30 s
// time-outs, the hello, the op frame and the request, then the connection is closed. Failures come
// back unchanged (connect, time-out, hello, frame); the callers log and count them. (Usage rows go
// to a peer over the mesh's own dial, after a sweep's catch-up.)

#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/handshake.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::lan {

// The clip's bytes from the expected device, none when it lacks the clip or speaks 5 or lower.
Result<std::optional<Bytes>> mesh_dial_get(platform::TcpNetwork& network, const kst::mesh::SocketAddress& addr,
                                           const kst::lan::HandshakeContext& ctx, std::string_view expected_id,
                                           std::string_view name, DialWatch* watch = nullptr);

}  // namespace kst::desktop::lan
