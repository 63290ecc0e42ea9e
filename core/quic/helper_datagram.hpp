#pragma once
// The datagrams between a device and the helper host: "KSTH", version 1, a type byte; numbers
// big-endian. A registration (type 1, 79 bytes) names the role, the ticket and the transfer; a
// reflection (type 2) carries the address the helper saw the other device's registration come from.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"

namespace kst::quic {

enum class HelperRole : std::uint8_t { kInitiator = 0, kResponder = 1 };

inline constexpr std::size_t kHelperRegistrationSize = 79;
inline constexpr std::size_t kHelperTicketSize = 40;
inline constexpr std::size_t kHelperTransferIdSize = 32;

// Transport "helper: bad ticket base64", "helper: ticket not 40 bytes", "helper: transfer_id not 32 bytes".
Result<Bytes> helper_datagram_build(HelperRole role, std::string_view ticket_base64, std::string_view transfer_id);
// The reflected address; nullopt for anything but a reflection of exactly 13 (IPv4) or 25 (IPv6) bytes.
std::optional<UdpAddress> helper_reflection_parse(ByteView datagram);
// The reflection a helper sends; the stand-in helper of the tests uses it.
Bytes helper_reflection_build(const UdpAddress& peer);

}  // namespace kst::quic
