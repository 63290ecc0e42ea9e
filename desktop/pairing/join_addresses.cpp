/*
 * Sorts interface addresses into classes and returns the showable ones as texts, one pass per
 * class so that plain IPv4 comes before IPv6.
 */
#include "desktop/pairing/join_addresses.hpp"

#include <algorithm>

namespace kst::desktop::pairing {

namespace {
bool is_v6(const std::string& ip) { return ip.find(':') != std::string::npos; }

// 0: ordinary LAN, 1: other IPv6, 2: dropped.
int address_class(const platform::InterfaceAddress& a) {
  if (a.loopback) return 2;
  if (!is_v6(a.ip)) return a.ip.starts_with("127.") || a.ip.starts_with("169.254.") ? 2 : 0;
  std::string low = a.ip;
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Link-local IPv6 is fe80::/10, whose ten fixed bits leave fe8, fe9, fea and feb as the possible
  // leading digits.
  if (low == "::1" || low.starts_with("fe8") || low.starts_with("fe9") || low.starts_with("fea") ||
      low.starts_with("feb"))
    return 2;
  return 1;
}
}  // namespace

std::vector<std::string> lan_join_host_texts(const std::vector<platform::InterfaceAddress>& addresses) {
  std::vector<std::string> out;
  // Class 2 is never asked for and so drops out; an address found on two interfaces is listed
  // once.
  for (const int wanted : {0, 1})
    for (const auto& a : addresses)
      if (address_class(a) == wanted && std::find(out.begin(), out.end(), a.ip) == out.end()) out.push_back(a.ip);
  return out;
}

}  // namespace kst::desktop::pairing
