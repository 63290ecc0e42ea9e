#pragma once
// IP and socket addresses in their text forms, as peers write them in sightings and address hints:
// "a.b.c.d", an IPv6 text ("fd00::1", "::ffff:10.0.0.1"), "a.b.c.d:port" and "[v6]:port". A
// link-local IPv6 address is reachable only through one interface of this host, so it carries that
// interface's index as its zone ("fe80::1%3"); the zone means nothing on another host and never
// goes to a peer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kst::mesh {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4: the first 4
  std::uint32_t scope = 0;               // the interface of a link-local IPv6 address; 0: none
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

bool operator<(const IpAddress& a, const IpAddress& b);

// Dotted decimal (four numbers 0-255, no leading zeros) or the IPv6 text form (groups of 1-4 hex
// digits, one "::" at most, an optional dotted IPv4 tail), a link-local one (fe80::/10) with an
// optional zone: "%" and the interface index in decimal, 1 to 4294967295.
std::optional<IpAddress> parse_ip_address(std::string_view text);
// "<IPv4>:<port>" or "[<IPv6>]:<port>", port 0-65535 in decimal.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// The texts a peer may send: as above, without a zone (the peer's interfaces are not ours).
std::optional<IpAddress> parse_peer_ip_address(std::string_view text);
std::optional<SocketAddress> parse_peer_socket_address(std::string_view text);

// "a.b.c.d", or the IPv6 text with the longest run of two or more zero groups shortened to "::"
// and the hex digits in lower case, then "%zone" when it has one; "a.b.c.d:port" and "[v6]:port".
std::string ip_address_text(const IpAddress& ip);
std::string socket_address_text(const SocketAddress& addr);

// A peer address as a user types it: "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 text
// ("fe80::1"); the port is `default_port` when none is written. The host is not resolved here (a
// name, a numeric address, a bracketed text with a zone). None for an empty host, a missing "]", a
// port that is not 0-65535 in decimal, or several colons outside brackets that are no IPv6 text.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const HostPort&, const HostPort&) = default;
};
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port);

// A LAN address worth keeping from a hint: port not 0, and IPv4 in 10/8, 172.16/12, 192.168/16,
// 169.254/16 or 100.64/10 (also as ::ffff:a.b.c.d), or IPv6 in fc00::/7.
bool is_lan_socket_addr(const SocketAddress& addr);

}  // namespace kst::mesh
