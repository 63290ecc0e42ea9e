#pragma once
// Where browsers reach web access: the host label made from the device name ("my-pc", announced
// as "my-pc.local"), its numbered variants for a name already taken, the URLs of the status, the
// Host names a request may carry, and which of this computer's addresses (classified and ordered
// by the desktop's web service) the server listens on.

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
std::string web_hostname_with_suffix(std::string_view label, std::uint64_t n);

// "http://<ip>:<port>", the IPv6 form in brackets.
std::string web_ip_url(std::string_view ip, std::uint16_t port);
// The ip_url of the preferred entry when the server listens on it and a phone can reach it, else of
// the first such entry; none when there is none.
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
