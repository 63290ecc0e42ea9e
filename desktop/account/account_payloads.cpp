#include "desktop/account/account_payloads.hpp"

#include <utility>

#include "core/json/codec.hpp"

namespace kst::desktop::account {

json::RecordSpec kst_record(const OwnDeviceDto*) {
  using namespace kst::json;
  using O = OwnDeviceDto;
  return record("OwnDeviceDto", field("deviceId", &O::device_id), field("name", &O::name),
                field("platform", &O::platform), field("lastSeenAt", &O::last_seen_at), field("revoked", &O::revoked),
                field("online", &O::online), field("isThisDevice", &O::is_this_device));
}

namespace {
std::uint64_t age_secs(std::uint64_t seen, std::uint64_t now) { return now > seen ? now - seen : 0; }
}  // namespace

bool own_device_online(std::optional<std::uint64_t> last_seen_at, std::uint64_t now_secs) {
  return last_seen_at && age_secs(*last_seen_at, now_secs) <= kOwnDeviceOnlineSecs;
}

std::vector<OwnDeviceDto> own_devices_list(std::vector<OwnDeviceDto> devices, std::string_view this_device_id,
                                           std::uint64_t now_secs) {
  std::vector<OwnDeviceDto> kept;
  for (auto& d : devices) {
    d.is_this_device = d.device_id == this_device_id;
    d.online = own_device_online(d.last_seen_at, now_secs);
    const bool recent = d.last_seen_at && age_secs(*d.last_seen_at, now_secs) <= kOwnDeviceKeepSecs;
    if (d.is_this_device || recent) kept.push_back(std::move(d));
  }
  return kept;
}

json::RecordSpec kst_record(const AccountStatus*) {
  using namespace kst::json;
  using A = AccountStatus;
  return record("AccountStatus", field("linked", &A::linked), field("email", &A::email),
                field("deviceId", &A::device_id), field("fingerprint", &A::fingerprint), field("pending", &A::pending),
                field("pendingEmail", &A::pending_email), field("serverConfigured", &A::server_configured));
}

json::RecordSpec kst_record(const DeepLinkCode*) {
  using namespace kst::json;
  return record("DeepLinkCode", field("code", &DeepLinkCode::code), field("base", &DeepLinkCode::base));
}

}  // namespace kst::desktop::account
