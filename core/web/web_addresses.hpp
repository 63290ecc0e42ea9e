#pragma once
// Where browsers reach web access: the host label made from the device name ("my-pc", announced
// as "my-pc.local"), its numbered variants for a name already taken, the kind of each of this
// computer's addresses with the one offered first, the URLs of the status, the Host names a
// request may carry, and which addresses the server listens on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/web_status.hpp"

namespace kst::web {

inline constexpr std::size_t kWebHostLabelMax = 63;
inline constexpr std::string_view kWebHostLabelFallback = "kestralon";

std::string web_host_label(std::string_view device_name);
std::string web_host_name(std::string_view device_name);
std::string web_hostname_with_suffix(std::string_view label, std::uint64_t n);

// One address of one adapter, before it is classified.
struct WebRawAddress {
  std::string iface;
  std::string ip;  // IP text without a zone
};

InterfaceKind web_interface_kind(std::string_view iface, std::string_view ip);
// Every address classified, stably sorted by preference (Lan, GlobalV6, Vpn, LinkLocal, Virtual,
// Loopback, Other), the first Lan (else GlobalV6, else Vpn) entry marked preferred.
std::vector<WebAddress> web_classify_addresses(const std::vector<WebRawAddress>& raw);

// "http://<ip>:<port>", the IPv6 form in brackets.
std::string web_ip_url(std::string_view ip, std::uint16_t port);
// The ip_url of the first preferred entry; none without one.
std::optional<std::string> web_preferred_ip_url(const std::vector<WebAddress>& addresses, std::uint16_t port);
// The host (and without ".local"), every address, then "localhost", "127.0.0.1", "[::1]".
std::vector<std::string> web_allowed_hosts(const std::optional<std::string>& host,
                                           const std::vector<WebAddress>& addresses);

// Whether the server listens on this address: IPv4 addresses of ordinary adapters in a private
// range (10/8, 172.16/12, 192.168/16), and loopback. VPN and virtual adapters, public IPv4 and
// every IPv6 address stay closed: web access is a LAN page, never an Internet one.
bool web_address_servable(const WebAddress& a);
std::vector<std::string> web_listen_ips(const std::vector<WebAddress>& addresses);

}  // namespace kst::web
