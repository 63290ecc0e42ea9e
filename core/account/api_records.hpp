#pragma once
// The records the account server's answers are read into. Each is read by the record codec's
// rules: an object (unknown keys skipped, a known key twice refused) or the positional array form,
// exactly one JSON value with only white space after it. Integer widths are the fields' types.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/account/usage_rows.hpp"
#include "core/filesend/usage_records.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"

namespace kst::account {

struct LoginResponse {
  std::string token;  // the session token that starts a device link
  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;
};
json::RecordSpec kst_record(const LoginResponse*);

struct LinkStartResponse {
  std::string code;
  friend bool operator==(const LinkStartResponse&, const LinkStartResponse&) = default;
};
json::RecordSpec kst_record(const LinkStartResponse*);

// This device's credentials at the server, from a link claim.
struct LinkedDevice {
  std::string device_id;
  std::string device_token;
  std::string email;
  friend bool operator==(const LinkedDevice&, const LinkedDevice&) = default;
};
json::RecordSpec kst_record(const LinkedDevice*);

struct OwnDeviceRaw {
  std::string id;
  std::string name;
  std::string platform;
  std::string pubkey;  // standard base64 of 32 bytes, checked by api_devices
  std::optional<std::uint64_t> last_seen_at;
  std::optional<std::uint64_t> created_at;
  bool revoked = false;
  friend bool operator==(const OwnDeviceRaw&, const OwnDeviceRaw&) = default;
};
json::RecordSpec kst_record(const OwnDeviceRaw*);

struct OwnDevicesResponse {
  std::vector<OwnDeviceRaw> devices;
  friend bool operator==(const OwnDevicesResponse&, const OwnDevicesResponse&) = default;
};
json::RecordSpec kst_record(const OwnDevicesResponse*);

struct OkResponse {
  bool ok = false;  // false counts as success too
  friend bool operator==(const OkResponse&, const OkResponse&) = default;
};
json::RecordSpec kst_record(const OkResponse*);

struct PolledMessage {
  std::string type;
  std::optional<std::string> from_account;
  json::Value body;
  std::optional<json::Value> created_at;
  friend bool operator==(const PolledMessage&, const PolledMessage&) = default;
};
json::RecordSpec kst_record(const PolledMessage*);

struct PollResponse {
  std::vector<PolledMessage> messages;
  std::optional<std::string> your_ip;
  friend bool operator==(const PollResponse&, const PollResponse&) = default;
};
json::RecordSpec kst_record(const PollResponse*);

struct ShareCreateResp {
  std::string link_id;
  std::string transfer_id;
  std::uint64_t expires_at = 0;
  friend bool operator==(const ShareCreateResp&, const ShareCreateResp&) = default;
};
json::RecordSpec kst_record(const ShareCreateResp*);

struct ShareLinkRow {
  std::string id;
  std::string status;
  std::uint64_t size_bucket = 0;
  std::uint64_t created_at = 0;
  std::uint64_t expires_at = 0;
  std::uint64_t downloads = 0;
  std::optional<std::uint32_t> max_downloads;  // none: no limit
  friend bool operator==(const ShareLinkRow&, const ShareLinkRow&) = default;
};
json::RecordSpec kst_record(const ShareLinkRow*);

struct ShareListResponse {
  std::vector<ShareLinkRow> links;
  friend bool operator==(const ShareListResponse&, const ShareListResponse&) = default;
};
json::RecordSpec kst_record(const ShareListResponse*);

// The usage summary is the file-send module's own record: the pages get it unchanged.
using UsageRelay = ::kst::filesend::UsageRelay;
using UsageTotals = ::kst::filesend::UsageTotals;
using Usage = ::kst::filesend::Usage;

struct UsageDetailResp {
  std::vector<UsageAggRow> rows;
  std::vector<ServerUsageDeviceRow> devices;
  friend bool operator==(const UsageDetailResp&, const UsageDetailResp&) = default;
};
json::RecordSpec kst_record(const UsageDetailResp*);

// One device of a recipient's account, as a lookup lists it.
struct DirectoryDevice {
  std::string device_id;
  std::string pubkey;
  std::string fingerprint;
  std::optional<bool> online;
  std::optional<std::uint64_t> last_seen_at;
  std::optional<std::uint64_t> created_at;
  friend bool operator==(const DirectoryDevice&, const DirectoryDevice&) = default;
};
json::RecordSpec kst_record(const DirectoryDevice*);

struct LookupAvailable {
  std::vector<DirectoryDevice> devices;
  friend bool operator==(const LookupAvailable&, const LookupAvailable&) = default;
};
json::RecordSpec kst_record(const LookupAvailable*);

// The "status" form several answers share when the server cannot serve the request.
struct StatusOnly {
  std::string status;
  friend bool operator==(const StatusOnly&, const StatusOnly&) = default;
};
json::RecordSpec kst_record(const StatusOnly*);

struct LookupResponse {
  std::variant<LookupAvailable, StatusOnly> value;
  friend bool operator==(const LookupResponse&, const LookupResponse&) = default;
};
json::UnionSpec kst_union(const LookupResponse*);

struct OfferAccepted {
  bool ok = false;
  friend bool operator==(const OfferAccepted&, const OfferAccepted&) = default;
};
json::RecordSpec kst_record(const OfferAccepted*);

struct OfferSendResponse {
  std::variant<OfferAccepted, StatusOnly> value;
  friend bool operator==(const OfferSendResponse&, const OfferSendResponse&) = default;
};
json::UnionSpec kst_union(const OfferSendResponse*);

struct HelperTicketResp {
  std::string helper_host;
  std::uint16_t helper_port = 0;
  std::string role;
  std::uint64_t expiry = 0;
  std::string ticket;
  friend bool operator==(const HelperTicketResp&, const HelperTicketResp&) = default;
};
json::RecordSpec kst_record(const HelperTicketResp*);

struct HelperTicketBody {
  std::variant<HelperTicketResp, StatusOnly> value;
  friend bool operator==(const HelperTicketBody&, const HelperTicketBody&) = default;
};
json::UnionSpec kst_union(const HelperTicketBody*);

}  // namespace kst::account
