#include "desktop/web/web_records.hpp"

namespace kst::desktop {

json::RecordSpec kst_record(const WebAddress*) {
  using namespace kst::json;
  using A = WebAddress;
  return record("WebAddress", field("ip", &A::ip), field("iface", &A::iface), field("kind", &A::kind),
                field("preferred", &A::preferred));
}

namespace {
// The status fields for WebStatus or a record that extends it.
template <class C>
std::vector<json::FieldInfo> web_status_fields() {
  using namespace kst::json;
  using S = WebStatus;
  std::vector<FieldInfo> f;
  f.push_back(field("enabled", static_cast<bool C::*>(&S::enabled)));
  f.push_back(field("port", static_cast<std::optional<std::uint16_t> C::*>(&S::port)));
  f.push_back(field("host", static_cast<std::optional<std::string> C::*>(&S::host)));
  f.push_back(field("device_name", static_cast<std::string C::*>(&S::device_name)));
  f.push_back(field("addresses", static_cast<std::vector<WebAddress> C::*>(&S::addresses)));
  f.push_back(field("preferred_url", static_cast<std::optional<std::string> C::*>(&S::preferred_url)));
  f.push_back(field("ip_url", static_cast<std::optional<std::string> C::*>(&S::ip_url)));
  f.push_back(field("code", static_cast<std::optional<std::string> C::*>(&S::code)));
  f.push_back(field("permission", static_cast<WebPermission C::*>(&S::permission)));
  f.push_back(field("sessions", static_cast<std::uint32_t C::*>(&S::sessions)));
  f.push_back(field("started_at_ms", static_cast<std::optional<std::uint64_t> C::*>(&S::started_at_ms)));
  f.push_back(field("last_error", static_cast<std::optional<std::string> C::*>(&S::last_error)));
  return f;
}
}  // namespace

json::RecordSpec kst_record(const WebStatus*) {
  json::RecordSpec spec = json::record("WebStatus");
  spec.fields = web_status_fields<WebStatus>();
  return spec;
}

json::RecordSpec kst_record(const WebStatusReply*) {
  json::RecordSpec spec = json::record("WebStatusReply");
  spec.fields = web_status_fields<WebStatusReply>();
  spec.fields.push_back(json::field("firewall_hint", &WebStatusReply::firewall_hint));
  return spec;
}

json::RecordSpec kst_record(const WebSessionInfo*) {
  using namespace kst::json;
  using W = WebSessionInfo;
  return record("WebSessionInfo", field("id", &W::id), field("ip", &W::ip), field("agent", &W::agent),
                field("connected_ms", &W::connected_ms), field("last_active_ms", &W::last_active_ms));
}

}  // namespace kst::desktop
