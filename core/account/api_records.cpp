/*
 * Maps the server's JSON keys to struct members for the record codec. The pointer parameter is an
 * unnamed tag that selects the overload for a type; its value is not used. api_decode reaches
 * these specs through json::record_decode, and nested records such as the rows of a list are read
 * by their own specs. A member added to a struct is not read until its field is listed here.
 */
#include "core/account/api_records.hpp"

#include "core/json/codec.hpp"

namespace kst::account {

using json::field;
using json::kDefaulted;
using json::record;

json::RecordSpec kst_record(const LoginResponse*) {
  // The order of the fields matters in these specs, since the codec also accepts a positional
  // array: moving a field changes which array element it is read from.
  return record("LoginResponse", field("token", &LoginResponse::token));
}

json::RecordSpec kst_record(const LinkStartResponse*) {
  return record("LinkStartResponse", field("code", &LinkStartResponse::code));
}

json::RecordSpec kst_record(const LinkedDevice*) {
  using L = LinkedDevice;
  return record("LinkedDevice", field("device_id", &L::device_id), field("device_token", &L::device_token),
                field("email", &L::email));
}

json::RecordSpec kst_record(const OwnDeviceRaw*) {
  using D = OwnDeviceRaw;
  // The three kDefaulted fields may be absent and then keep the struct's initial values: no times,
  // and revoked as false. The pubkey is plain text to the codec; api_devices checks it afterwards.
  return record("OwnDeviceRaw", field("id", &D::id), field("name", &D::name), field("platform", &D::platform),
                field("pubkey", &D::pubkey), field("last_seen_at", &D::last_seen_at, kDefaulted),
                field("created_at", &D::created_at, kDefaulted), field("revoked", &D::revoked, kDefaulted));
}

json::RecordSpec kst_record(const OwnDevicesResponse*) {
  return record("OwnDevicesResponse", field("devices", &OwnDevicesResponse::devices));
}

json::RecordSpec kst_record(const OkResponse*) { return record("OkResponse", field("ok", &OkResponse::ok)); }

json::RecordSpec kst_record(const PolledMessage*) {
  using M = PolledMessage;
  // The body stays a raw JSON value because its shape depends on the type. FilesendServer later
  // looks up "transfer_id", "accept" or "candidates" in it.
  return record("PolledMessage", field("type", &M::type), field("from_account", &M::from_account),
                field("body", &M::body), field("created_at", &M::created_at));
}

json::RecordSpec kst_record(const PollResponse*) {
  return record("PollResponse", field("messages", &PollResponse::messages), field("your_ip", &PollResponse::your_ip));
}

json::RecordSpec kst_record(const ShareCreateResp*) {
  using S = ShareCreateResp;
  // link_id is read as any string; its form is a separate matter for check_link_id.
  return record("ShareCreateResp", field("link_id", &S::link_id), field("transfer_id", &S::transfer_id),
                field("expires_at", &S::expires_at));
}

json::RecordSpec kst_record(const ShareLinkRow*) {
  using S = ShareLinkRow;
  // A missing downloads count reads as 0, and a missing max_downloads as none, which means no
  // limit and not a limit of zero.
  return record("ShareLinkRow", field("id", &S::id), field("status", &S::status), field("size_bucket", &S::size_bucket),
                field("created_at", &S::created_at), field("expires_at", &S::expires_at),
                field("downloads", &S::downloads, kDefaulted), field("max_downloads", &S::max_downloads, kDefaulted));
}

json::RecordSpec kst_record(const ShareListResponse*) {
  return record("ShareListResponse", field("links", &ShareListResponse::links));
}

json::RecordSpec kst_record(const UsageDetailResp*) {
  return record("UsageDetailResp", field("rows", &UsageDetailResp::rows), field("devices", &UsageDetailResp::devices));
}

json::RecordSpec kst_record(const DirectoryDevice*) {
  using D = DirectoryDevice;
  // online and the two times are optional members, so an unknown state stays distinct from false
  // or 0.
  return record("DirectoryDevice", field("device_id", &D::device_id), field("pubkey", &D::pubkey),
                field("fingerprint", &D::fingerprint), field("online", &D::online),
                field("last_seen_at", &D::last_seen_at), field("created_at", &D::created_at));
}

json::RecordSpec kst_record(const LookupAvailable*) {
  // The spec bears the name of the union's alternative, not of the struct, as do the specs for
  // StatusOnly and OfferAccepted.
  return record("Available", field("devices", &LookupAvailable::devices));
}

json::RecordSpec kst_record(const StatusOnly*) { return record("Unavailable", field("status", &StatusOnly::status)); }

// No key names the alternative, so the shape decides: {"devices":[]} is read as LookupAvailable
// and {"status":"no_device"} as StatusOnly. The two labels follow the order of the variant's types
// and must be kept in step with it.
json::UnionSpec kst_union(const LookupResponse*) {
  return json::untagged_union(&LookupResponse::value, "LookupResponse", "available", "unavailable");
}

json::RecordSpec kst_record(const OfferAccepted*) { return record("Ok", field("ok", &OfferAccepted::ok)); }

// The presence of "ok" selects the first alternative, not its value: {"ok":false} is still an
// OfferAccepted.
json::UnionSpec kst_union(const OfferSendResponse*) {
  return json::untagged_union(&OfferSendResponse::value, "OfferSendResponse", "ok", "unavailable");
}

json::RecordSpec kst_record(const HelperTicketResp*) {
  using H = HelperTicketResp;
  // helper_port has 16 bits, so a port such as 70000 does not fit and fails the read.
  return record("HelperTicketResp", field("helper_host", &H::helper_host), field("helper_port", &H::helper_port),
                field("role", &H::role), field("expiry", &H::expiry), field("ticket", &H::ticket));
}

json::UnionSpec kst_union(const HelperTicketBody*) {
  return json::untagged_union(&HelperTicketBody::value, "HelperTicketBody", "ticket", "unavailable");
}

}  // namespace kst::account
