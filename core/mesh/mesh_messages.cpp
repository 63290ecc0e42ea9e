#include "core/mesh/mesh_messages.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"
#include "core/mesh/device_id.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::mesh {

namespace {

bool is_ip_address_text(std::string_view s) { return parse_peer_ip_address(s).has_value(); }
bool is_socket_address_text(std::string_view s) { return parse_peer_socket_address(s).has_value(); }

}  // namespace

json::RecordSpec kst_record(const JoinerSeen*) {
  using namespace kst::json;
  return record("JoinerSeen", field("name", &JoinerSeen::name), field("fingerprint", &JoinerSeen::fingerprint),
                field("hosts", &JoinerSeen::hosts).checked(&is_ip_address_text, "invalid IP address syntax"),
                field("port", &JoinerSeen::port), field("pv", &JoinerSeen::pv), field("seen_by", &JoinerSeen::seen_by),
                field("seen_ms", &JoinerSeen::seen_ms));
}
json::RecordSpec kst_record(const MembersRequest*) {
  using namespace kst::json;
  return record("MembersRequest", field("d", &MembersRequest::d), field("want", &MembersRequest::want, kDefaulted));
}
json::RecordSpec kst_record(const HintAddr*) {
  using namespace kst::json;
  return record("HintAddr", field("a", &HintAddr::a).checked(&is_socket_address_text, "invalid socket address syntax"),
                field("age", &HintAddr::age));
}
json::RecordSpec kst_record(const AddrHint*) {
  using namespace kst::json;
  return record("AddrHint", field("id", &AddrHint::id), field("addrs", &AddrHint::addrs));
}
json::RecordSpec kst_record(const MembersReply*) {
  using namespace kst::json;
  return record("MembersReply", field("same", &MembersReply::same),
                field("want", &MembersReply::want, kDefaulted | kSkipIfDefault),
                field("hints", &MembersReply::hints, kDefaulted | kSkipIfDefault));
}
json::RecordSpec kst_record(const MembersHints*) {
  using namespace kst::json;
  return record("MembersHints", field("hints", &MembersHints::hints, kDefaulted));
}

Result<JoinerSeen> joiner_seen_deserialize(ByteView payload) { return json::record_decode<JoinerSeen>(payload); }
Result<MembersRequest> members_request_deserialize(ByteView payload) {
  return json::record_decode<MembersRequest>(payload);
}
Result<MembersReply> members_reply_deserialize(ByteView payload) { return json::record_decode<MembersReply>(payload); }
Result<MembersHints> members_hints_deserialize(ByteView payload) { return json::record_decode<MembersHints>(payload); }
Result<AddrHint> addr_hint_deserialize(ByteView payload) { return json::record_decode<AddrHint>(payload); }
Result<HintAddr> hint_addr_deserialize(ByteView payload) { return json::record_decode<HintAddr>(payload); }

Result<JoinerSeen> joiner_seen_read(ByteView frame) {
  if (frame.size() > kJoinerSeenFrameMax) return Error("oversized pre-auth frame");
  KST_TRY(auto m, joiner_seen_deserialize(frame));
  if (m.hosts.size() > kJoinerSeenHostsMax) return Error("joiner-seen sighting carries too many hosts");
  KST_TRY_STATUS(peer_device_id_check(m.seen_by));
  if (m.hosts.size() > kJoinerSeenHostsKept) m.hosts.resize(kJoinerSeenHostsKept);
  return m;
}

Status mesh_id_list_check(const std::vector<std::string>& want, std::string_view kind) {
  if (want.size() > kMembershipIdsMax) return Error(fmt::format("membership {} lists too many ids", kind));
  for (const auto& id : want)
    if (!is_mesh_device_id(id)) return Error(fmt::format("membership {} carries a malformed device id", kind));
  return {};
}

Result<std::vector<AddrHint>> membership_hints_check(std::vector<AddrHint> hints) {
  if (hints.size() > kMembershipIdsMax) return Error("membership hints list too many ids");
  std::vector<AddrHint> kept;
  for (auto& h : hints) {
    if (!is_mesh_device_id(h.id)) return Error("membership hint carries a malformed device id");
    if (h.addrs.size() > kHintAddrsMax) return Error("membership hint carries too many addresses");
    std::vector<HintAddr> addrs;
    for (auto& a : h.addrs) {
      auto sa = parse_peer_socket_address(a.a);
      if (a.age <= kHintAgeMaxSeconds && sa && is_lan_socket_addr(*sa)) addrs.push_back(std::move(a));
    }
    if (addrs.empty()) continue;
    h.addrs = std::move(addrs);
    kept.push_back(std::move(h));
  }
  return kept;
}

namespace {

template <class T>
Result<T> membership_frame(ByteView frame, std::size_t cap, std::string_view kind, Result<T> (*decode)(ByteView)) {
  if (frame.size() > cap) return Error(fmt::format("oversized membership {} frame", kind));
  auto r = decode(frame);
  if (!r.ok()) return std::move(r).error().context(fmt::format("peer sent an unrecognized membership {}", kind));
  return r;
}

template <class T>
Result<std::string> membership_to_frame(const T& m, std::size_t cap, std::string_view kind) {
  return json::record_to_frame(m, cap, fmt::format("membership {} frame too large", kind));
}

}  // namespace

Result<MembersRequest> members_request_read(ByteView frame) {
  KST_TRY(auto m, membership_frame(frame, kMembersRequestFrameMax, "request", &members_request_deserialize));
  if (!is_lower_hex(m.d, 64)) return Error("membership digest is malformed");
  KST_TRY_STATUS(mesh_id_list_check(m.want, "request"));
  return m;
}

Result<MembersReply> members_reply_read(ByteView frame) {
  KST_TRY(auto m, membership_frame(frame, kMembersReplyFrameMax, "reply", &members_reply_deserialize));
  KST_TRY_STATUS(mesh_id_list_check(m.want, "reply"));
  KST_TRY(m.hints, membership_hints_check(std::move(m.hints)));
  return m;
}

Result<MembersHints> members_hints_read(ByteView frame) {
  KST_TRY(auto m, membership_frame(frame, kMembersHintsFrameMax, "hints", &members_hints_deserialize));
  KST_TRY(m.hints, membership_hints_check(std::move(m.hints)));
  return m;
}

Result<std::string> members_request_serialize(const MembersRequest& m) {
  return membership_to_frame(m, kMembersRequestFrameMax, "request");
}
Result<std::string> members_reply_serialize(const MembersReply& m) {
  return membership_to_frame(m, kMembersReplyFrameMax, "reply");
}
Result<std::string> members_hints_serialize(const MembersHints& m) {
  return membership_to_frame(m, kMembersHintsFrameMax, "hints");
}

}  // namespace kst::mesh
