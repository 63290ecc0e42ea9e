#pragma once
// The state of web access for the pages: the result of the status and start commands (WebStatusReply:
// the twelve status keys, then firewall_hint) and the payload of the "web-status-changed" event
// (WebStatus alone). Every key is always written; an absent value is null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::web {

enum class WebPermission { kReadOnly, kReadAdd };
inline json::EnumSpec kst_enum(const WebPermission*) {
  return json::enumeration("WebPermission", "read_only", "read_add");
}

enum class InterfaceKind { kLan, kGlobalV6, kVpn, kLinkLocal, kLoopback, kVirtual, kOther };
inline json::EnumSpec kst_enum(const InterfaceKind*) {
  return json::enumeration("InterfaceKind", "Lan", "GlobalV6", "Vpn", "LinkLocal", "Loopback", "Virtual", "Other");
}

// One address the server can be reached at.
struct WebAddress {
  std::string ip;
  std::string iface;  // the network interface's name
  InterfaceKind kind = InterfaceKind::kOther;
  bool preferred = false;

  friend bool operator==(const WebAddress&, const WebAddress&) = default;
};

inline json::RecordSpec kst_record(const WebAddress*) {
  using namespace kst::json;
  return record("WebAddress", field("ip", &WebAddress::ip), field("iface", &WebAddress::iface),
                field("kind", &WebAddress::kind), field("preferred", &WebAddress::preferred));
}

struct WebStatus {
  bool enabled = false;
  std::optional<std::uint16_t> port;  // none while stopped
  std::optional<std::string> host;
  std::string device_name;
  std::vector<WebAddress> addresses;
  std::optional<std::string> preferred_url;
  std::optional<std::string> ip_url;
  std::optional<std::string> code;  // the current access code
  WebPermission permission = WebPermission::kReadOnly;
  std::uint32_t sessions = 0;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::string> last_error;

  friend bool operator==(const WebStatus&, const WebStatus&) = default;
};

struct WebStatusReply : WebStatus {
  bool firewall_hint = false;  // the page shows its firewall note

  friend bool operator==(const WebStatusReply&, const WebStatusReply&) = default;
};

namespace detail {
// The twelve status fields, as fields of C (WebStatus or a record that extends it).
template <class C>
json::RecordSpec web_status_spec(std::string_view name) {
  using namespace kst::json;
  using W = WebStatus;
  const auto f = [](std::string_view key, auto W::*member) {
    using T = std::remove_reference_t<decltype(std::declval<W&>().*member)>;
    return field(key, static_cast<T C::*>(member));
  };
  return record(name, f("enabled", &W::enabled), f("port", &W::port), f("host", &W::host),
                f("device_name", &W::device_name), f("addresses", &W::addresses), f("preferred_url", &W::preferred_url),
                f("ip_url", &W::ip_url), f("code", &W::code), f("permission", &W::permission),
                f("sessions", &W::sessions), f("started_at_ms", &W::started_at_ms), f("last_error", &W::last_error));
}
}  // namespace detail

inline json::RecordSpec kst_record(const WebStatus*) { return detail::web_status_spec<WebStatus>("WebStatus"); }

inline json::RecordSpec kst_record(const WebStatusReply*) {
  json::RecordSpec r = detail::web_status_spec<WebStatusReply>("WebStatusReply");
  r.fields.push_back(json::field("firewall_hint", &WebStatusReply::firewall_hint));
  return r;
}

}  // namespace kst::web
