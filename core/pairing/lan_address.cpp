#include "core/pairing/lan_address.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>

#include "core/base/ascii.hpp"

namespace kst::pairing {
namespace {

bool has_prefix(const std::string& name, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return name.starts_with(p); });
}

// Position of a class in the order of preference.
int class_rank(int lan_class) {
  static constexpr std::array<int, 6> kRank = {0, 1, 2, 3, 5, 4};
  return lan_class >= 0 && lan_class < 6 ? kRank[static_cast<std::size_t>(lan_class)] : 6;
}

}  // namespace

int lan_address_class(std::string_view ip, std::string_view interface) {
  boost::system::error_code ec;
  const auto a = boost::asio::ip::make_address(std::string(ip), ec);
  if (!ec) {
    if (a.is_v6() ? a.to_v6().is_loopback() : (a.to_v4().to_uint() >> 24) == 127) return kLanClassLoopback;
    if (a.is_v6() ? a.to_v6().is_link_local() : (a.to_v4().to_uint() >> 16) == 0xA9FE) return kLanClassLinkLocal;
  }
  // A one-letter name matches no prefix, so it skips these tests.
  const std::string name = ascii_lower(interface);
  if (has_prefix(name, {"utun", "tun", "wg", "ppp", "ipsec"})) return kLanClassTunnel;
  if (has_prefix(name, {"docker", "br-", "veth", "vmnet", "vboxnet", "virbr", "tap", "awdl", "llw", "bridge"}))
    return kLanClassVirtual;
  if (!ec && a.is_v6() && (a.to_v6().to_bytes()[0] & 0xFE) != 0xFC) return kLanClassOtherV6;
  return kLanClassOrdinary;
}

std::vector<InterfaceAddress> lan_address_order(std::vector<InterfaceAddress> listed) {
  for (auto& a : listed) {
    a.lan_class = lan_address_class(a.ip, a.interface);
    a.preferred = false;
  }
  std::stable_sort(listed.begin(), listed.end(), [](const InterfaceAddress& a, const InterfaceAddress& b) {
    return class_rank(a.lan_class) < class_rank(b.lan_class);
  });
  // Sorted, so the first entry of the best class present is the first entry; it is marked only
  // when that class can reach another device.
  if (!listed.empty() && listed.front().lan_class <= kLanClassTunnel) listed.front().preferred = true;
  return listed;
}

std::vector<std::string> lan_dial_hosts(const std::vector<InterfaceAddress>& ordered) {
  std::vector<std::string> out;
  for (const auto& a : ordered)
    if (a.lan_class <= kLanClassTunnel && std::find(out.begin(), out.end(), a.ip) == out.end()) out.push_back(a.ip);
  return out;
}

}  // namespace kst::pairing
