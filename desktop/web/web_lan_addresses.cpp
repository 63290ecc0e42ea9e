#include "desktop/web/web_lan_addresses.hpp"

namespace kst::desktop::web {

namespace kp = ::kst::pairing;
using ::kst::web::InterfaceKind;

InterfaceKind web_kind_of_class(int lan_class) {
  switch (lan_class) {
    case kp::kLanClassOrdinary:
      return InterfaceKind::kLan;
    case kp::kLanClassOtherV6:
      return InterfaceKind::kGlobalV6;
    case kp::kLanClassTunnel:
      return InterfaceKind::kVpn;
    case kp::kLanClassLinkLocal:
      return InterfaceKind::kLinkLocal;
    case kp::kLanClassLoopback:
      return InterfaceKind::kLoopback;
    case kp::kLanClassVirtual:
      return InterfaceKind::kVirtual;
    default:
      return InterfaceKind::kOther;
  }
}

std::vector<::kst::web::WebAddress> web_addresses_from(std::vector<kp::InterfaceAddress> listed) {
  std::vector<::kst::web::WebAddress> out;
  out.reserve(listed.size());
  for (auto& a : kp::lan_address_order(std::move(listed)))
    out.push_back({std::move(a.ip), std::move(a.interface), web_kind_of_class(a.lan_class), a.preferred});
  return out;
}

}  // namespace kst::desktop::web
