/*
 * Writes and reads the fixed-layout datagrams exchanged with a helper host. The registration
 * builder checks the size of each part first, so its result has one possible length. Reflections
 * pass through the platform's socket address structs in both directions, and the parser takes
 * exact lengths only.
 */
#include "core/quic/helper_datagram.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "core/base/encoding.hpp"
#include "core/base/ip_sockaddr.hpp"
#include "core/error/core_error.hpp"

namespace kst::quic {
namespace {

constexpr std::string_view kMagic = "KSTH";
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kTypeRegistration = 1;
constexpr std::uint8_t kTypeReflection = 2;

Error datagram_error(std::string text) { return core_error(CoreError::transport(std::move(text))); }

void put_header(Bytes& out, std::uint8_t type) {
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  out.push_back(kVersion);
  out.push_back(type);
}

}  // namespace

Result<Bytes> helper_datagram_build(HelperRole role, std::string_view ticket_base64, std::string_view transfer_id) {
  auto ticket = base64_decode(ticket_base64);
  if (!ticket.ok()) return datagram_error("helper: bad ticket base64");
  if (ticket->size() != kHelperTicketSize) return datagram_error("helper: ticket not 40 bytes");
  if (transfer_id.size() != kHelperTransferIdSize) return datagram_error("helper: transfer_id not 32 bytes");
  Bytes out;
  out.reserve(kHelperRegistrationSize);
  put_header(out, kTypeRegistration);
  out.push_back(static_cast<std::uint8_t>(role));
  // The ticket is split around the transfer id: role at offset 6, the ticket's first 8 bytes at 7,
  // the transfer id at 15, the ticket's other 32 bytes at 47, end at 79.
  out.insert(out.end(), ticket->begin(), ticket->begin() + 8);
  out.insert(out.end(), transfer_id.begin(), transfer_id.end());
  out.insert(out.end(), ticket->begin() + 8, ticket->end());
  return out;
}

std::optional<UdpAddress> helper_reflection_parse(ByteView d) {
  // The size test comes first and keeps the reads of bytes 4 to 6 inside the datagram.
  if (d.size() <= 6 || std::memcmp(d.data(), kMagic.data(), 4) != 0 || d[4] != kVersion || d[5] != kTypeReflection)
    return std::nullopt;
  IpSockaddr sa;
  // Six header bytes, one family byte, four address bytes and two port bytes make 13; a 16-byte
  // address makes 25.
  if (d[6] == 0 && d.size() == 13) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&sa.storage);
    v4->sin_family = AF_INET;
    std::memcpy(&v4->sin_addr, d.data() + 7, 4);
    // Copied without a swap, since the wire and `sin_port` are both big-endian.
    std::memcpy(&v4->sin_port, d.data() + 11, 2);
  } else if (d[6] == 1 && d.size() == 25) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&sa.storage);
    v6->sin6_family = AF_INET6;
    std::memcpy(&v6->sin6_addr, d.data() + 7, 16);
    std::memcpy(&v6->sin6_port, d.data() + 23, 2);
  } else {
    return std::nullopt;
  }
  return udp_address_of(sa.get());
}

Bytes helper_reflection_build(const UdpAddress& peer) {
  Bytes out;
  put_header(out, kTypeReflection);
  const auto sa = ip_sockaddr_of(peer);
  // An address that does not convert leaves the bare 6-byte header, which the parser refuses.
  if (!sa) return out;
  if (sa->storage.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&sa->storage);
    out.push_back(0);
    const auto* a = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
    out.insert(out.end(), a, a + 4);
  } else {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&sa->storage);
    out.push_back(1);
    const auto* a = reinterpret_cast<const std::uint8_t*>(&v6->sin6_addr);
    out.insert(out.end(), a, a + 16);
  }
  // The shift puts the high byte first on any host: port 4433 (0x1151) goes out as 0x11, 0x51.
  out.push_back(static_cast<std::uint8_t>(peer.port >> 8));
  out.push_back(static_cast<std::uint8_t>(peer.port));
  return out;
}

}  // namespace kst::quic
