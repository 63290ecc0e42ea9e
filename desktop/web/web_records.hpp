#pragma once
// The web-access status, its addresses and the signed-in browser sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"

namespace kst::desktop {

enum class InterfaceKind { kLan, kGlobalV6, kVpn, kLinkLocal, kLoopback, kVirtual, kOther };
inline json::EnumSpec kst_enum(const InterfaceKind*) {
  return json::enumeration("InterfaceKind", "Lan", "GlobalV6", "Vpn", "LinkLocal", "Loopback", "Virtual", "Other");
}

enum class WebPermission { kReadOnly, kReadAdd };
inline json::EnumSpec kst_enum(const WebPermission*) {
  return json::enumeration("WebPermission", "read_only", "read_add");
}

struct WebAddress {
  std::string ip;
  std::string iface;
  InterfaceKind kind = InterfaceKind::kOther;
  bool preferred = false;
  friend bool operator==(const WebAddress&, const WebAddress&) = default;
};
json::RecordSpec kst_record(const WebAddress*);

// The payload of "web-status-changed" (12 keys).
struct WebStatus {
  bool enabled = false;
  std::optional<std::uint16_t> port;  // null when the server does not run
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
json::RecordSpec kst_record(const WebStatus*);

// The result of `web_status` and `web_start`: the status followed by `firewall_hint`.
struct WebStatusReply : WebStatus {
  bool firewall_hint = false;
  friend bool operator==(const WebStatusReply&, const WebStatusReply&) = default;
};
json::RecordSpec kst_record(const WebStatusReply*);

struct WebSessionInfo {
  std::string id;
  std::string ip;
  std::string agent;
  std::uint64_t connected_ms = 0;
  std::uint64_t last_active_ms = 0;
  friend bool operator==(const WebSessionInfo&, const WebSessionInfo&) = default;
};
json::RecordSpec kst_record(const WebSessionInfo*);

}  // namespace kst::desktop
