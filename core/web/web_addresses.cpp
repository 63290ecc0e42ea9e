/*
 * Turns a device name into a host label, and the computer's address list into URLs, accepted Host
 * names and listening addresses. The predicate web_address_servable decides both which addresses
 * are listened on and which one the URL may show, so the two agree; the Host names take in every
 * address given. The functions keep no state between calls.
 */
#include "core/web/web_addresses.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>

#include "core/base/utf8.hpp"

namespace kst::web {
namespace {

// Latin-1 letters from U+00C0 to U+00FF as ASCII (× and ÷ give nothing).
std::string_view latin1_ascii(char32_t c) {
  static constexpr std::array<std::string_view, 64> kTable = {
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // C0-CF
      "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "ss",  // D0-DF
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",   // E0-EF
      "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y",   // F0-FF
  };
  // Valid only for U+00C0 to U+00FF, which the caller checks first: U+00E9 is index 41 and gives
  // "e".
  return kTable[c - 0xC0];
}

std::string trim_dashes(std::string s) {
  while (!s.empty() && s.front() == '-') s.erase(s.begin());
  while (!s.empty() && s.back() == '-') s.pop_back();
  return s;
}

}  // namespace

std::string web_host_label(std::string_view device_name) {
  std::string mapped;
  for (char32_t c : utf8::code_points(device_name)) {
    if (c >= U'A' && c <= U'Z') {
      mapped += static_cast<char>(c - U'A' + U'a');
    } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      mapped += static_cast<char>(c);
    } else if (c == U'-' || c == U' ' || c == U'_' || c == U'.' || c == U'/') {
      mapped += '-';
    } else if (c >= 0xC0 && c <= 0xFF) {
      mapped += latin1_ascii(c);
    }
  }
  std::string collapsed;
  // A dash is kept only when the last kept character is not one; those at the ends go in the trim.
  // "Zoë's  PC" maps to "zoes--pc" and becomes "zoes-pc".
  for (char c : mapped)
    if (c != '-' || collapsed.empty() || collapsed.back() != '-') collapsed += c;
  std::string label = trim_dashes(std::move(collapsed));
  // Cutting by bytes splits no character, since the label is ASCII by now. The cut can leave a
  // dash at the end, hence the second trim.
  if (label.size() > kWebHostLabelMax) label = trim_dashes(label.substr(0, kWebHostLabelMax));
  return label.empty() ? std::string(kWebHostLabelFallback) : label;
}

std::string web_hostname_with_suffix(std::string_view label, std::uint64_t n) {
  const std::string suffix = "-" + std::to_string(n);
  std::string part;
  if (suffix.size() < kWebHostLabelMax) {
    part = std::string(label);
    // The label gives way, never the number: 63 characters with "-2" are cut to 61, so the total
    // stays 63.
    if (part.size() > kWebHostLabelMax - suffix.size()) {
      part.resize(kWebHostLabelMax - suffix.size());
      while (!part.empty() && part.back() == '-') part.pop_back();
    }
  }
  return part + suffix;
}

std::string web_ip_url(std::string_view ip, std::uint16_t port) {
  if (ip.find(':') != std::string_view::npos) return "http://[" + std::string(ip) + "]:" + std::to_string(port);
  return "http://" + std::string(ip) + ":" + std::to_string(port);
}

std::optional<std::string> web_preferred_ip_url(const std::vector<WebAddress>& addresses, std::uint16_t port) {
  // Only an address the server listens on, and one a phone can reach: the preferred one when it is,
  // else the first that is (a LAN outside the private ranges gets no socket at all).
  const auto reachable = [](const WebAddress& a) {
    // Loopback is servable, but opened on a phone it would mean the phone itself.
    return a.kind != InterfaceKind::kLoopback && web_address_servable(a);
  };
  for (const auto& a : addresses)
    if (a.preferred && reachable(a)) return web_ip_url(a.ip, port);
  for (const auto& a : addresses)
    if (reachable(a)) return web_ip_url(a.ip, port);
  return std::nullopt;
}

std::vector<std::string> web_allowed_hosts(const std::optional<std::string>& host,
                                           const std::vector<WebAddress>& addresses) {
  std::vector<std::string> out;
  if (host) {
    out.push_back(*host);
    // ".local" is six characters, so "my-pc.local" also admits "my-pc".
    if (host->ends_with(".local")) out.push_back(host->substr(0, host->size() - 6));
  }
  // The brackets match the name web_host_check takes from a Host value.
  for (const auto& a : addresses) out.push_back(a.ip.find(':') != std::string::npos ? "[" + a.ip + "]" : a.ip);
  for (const char* fixed : {"localhost", "127.0.0.1", "[::1]"}) out.emplace_back(fixed);
  return out;
}

bool web_address_servable(const WebAddress& a) {
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(a.ip, ec);
  if (ec || !ip.is_v4()) return false;
  if (a.kind == InterfaceKind::kLoopback) return true;
  if (a.kind != InterfaceKind::kLan) return false;
  const std::uint32_t v = ip.to_v4().to_uint();
  return (v >> 24) == 10 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8;
}

std::vector<std::string> web_listen_ips(const std::vector<WebAddress>& addresses) {
  std::vector<std::string> out;
  // Repeats are dropped by comparing the text, and the order of the input is kept.
  for (const auto& a : addresses)
    if (web_address_servable(a) && std::find(out.begin(), out.end(), a.ip) == out.end()) out.push_back(a.ip);
  return out;
}

}  // namespace kst::web
