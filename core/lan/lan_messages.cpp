/*
 * Maps the LAN messages to and from JSON and holds the limits a peer's data must meet. The
 * kst_record and kst_union overloads describe each message's fields, and the json templates work
 * from these descriptions. Some messages are only decoded here and have a separate check for their
 * contents, while the paged and capped ones test their bounds within their own read and serialize
 * functions. Nothing here touches a socket or keeps state.
 */
#include "core/lan/lan_messages.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/base/encoding.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"
#include "core/json/tag_word.hpp"
#include "core/mesh/device_id.hpp"

namespace kst::lan {

using json::field;
using json::kDefaulted;
using json::kSkipIfNone;
using json::record;

// The pointer parameter has no name and is never read; its type alone selects the overload. The
// quoted names are the ones used in the JSON, so changing one changes what peers must send, while
// renaming a C++ member does not.
json::RecordSpec kst_record(const Hello*) {
  return record("Hello", field("v", &Hello::v), field("device", &Hello::device), field("name", &Hello::name),
                field("nonce", &Hello::nonce), field("device_pub", &Hello::device_pub, kDefaulted));
}
json::RecordSpec kst_record(const Challenge*) {
  return record("Challenge", field("v", &Challenge::v), field("device", &Challenge::device),
                field("name", &Challenge::name), field("nonce", &Challenge::nonce), field("mac", &Challenge::mac),
                field("device_pub", &Challenge::device_pub, kDefaulted));
}
json::RecordSpec kst_record(const AuthProof*) { return record("AuthProof", field("mac", &AuthProof::mac)); }
json::RecordSpec kst_record(const GetVaultMetaRequest*) {
  return record("GetVaultMetaRequest", field("t", &GetVaultMetaRequest::t));
}
json::RecordSpec kst_record(const Intent*) { return record("Intent", field("op", &Intent::op)); }
json::RecordSpec kst_record(const ClipMeta*) {
  return record("ClipMeta", field("name", &ClipMeta::name), field("size", &ClipMeta::size));
}
json::RecordSpec kst_record(const Ack*) {
  return record("Ack", field("ok", &Ack::ok), field("msg", &Ack::msg, kDefaulted));
}
json::RecordSpec kst_record(const HaveList*) { return record("HaveList", field("names", &HaveList::names)); }
// Described as a variant of SyncFrame, unlike ClipMeta, which has the same two fields but is a
// record of its own.
json::RecordSpec kst_record(const SyncClip*) {
  return json::struct_variant("SyncFrame::Clip", field("name", &SyncClip::name), field("size", &SyncClip::size));
}
json::UnionSpec kst_union(const SyncFrame*) {
  return json::tagged_union(&SyncFrame::value, "SyncFrame", "t", "clip", "done");
}
json::RecordSpec kst_record(const GetByNameRequest*) {
  return record("GetByNameRequest", field("name", &GetByNameRequest::name));
}
json::RecordSpec kst_record(const DeletesPage*) {
  return record("DeletesPage", field("names", &DeletesPage::names), field("ts", &DeletesPage::ts));
}
json::RecordSpec kst_record(const DeletesAck*) { return record("DeletesAck", field("applied", &DeletesAck::applied)); }
json::RecordSpec kst_record(const ControlGrantNotice*) {
  return record("ControlGrantNotice", field("allowed", &ControlGrantNotice::allowed),
                field("updated_at_ms", &ControlGrantNotice::updated_at_ms),
                field("for_device_pub", &ControlGrantNotice::for_device_pub, kDefaulted));
}

namespace {
// The tag of a SyncFrame on its own.
struct ClipTag {};
struct DoneTag {};
// The alternatives are empty, so a tag can be judged without the name and size that a whole clip
// frame carries.
struct SyncFrameTag {
  std::variant<ClipTag, DoneTag> value;
};
// Repeats the union name, tag key and words of SyncFrame, in the order of the variant's
// alternatives. Keep the two in step, or a tag read alone is judged differently from the same tag
// in a full frame.
json::UnionSpec kst_union(const SyncFrameTag*) {
  return json::tagged_union(&SyncFrameTag::value, "SyncFrame", "t", "clip", "done");
}
}  // namespace

// These functions only run the JSON decoder. Device id, request tag and clip name rules are in
// hello_check, get_vault_meta_request_check and clip_names_check, which the caller has to run on
// the decoded value.
Result<Hello> hello_deserialize(ByteView p) { return json::record_decode<Hello>(p); }
Result<Challenge> challenge_deserialize(ByteView p) { return json::record_decode<Challenge>(p); }
Result<AuthProof> auth_proof_deserialize(ByteView p) { return json::record_decode<AuthProof>(p); }
Result<GetVaultMetaRequest> get_vault_meta_request_deserialize(ByteView p) {
  return json::record_decode<GetVaultMetaRequest>(p);
}
Result<Intent> intent_deserialize(ByteView p) { return json::record_decode<Intent>(p); }
Result<ClipMeta> clip_meta_deserialize(ByteView p) { return json::record_decode<ClipMeta>(p); }
Result<Ack> ack_deserialize(ByteView p) { return json::record_decode<Ack>(p); }
Result<HaveList> have_list_deserialize(ByteView p) { return json::record_decode<HaveList>(p); }
Result<SyncFrame> sync_frame_deserialize(ByteView p) { return json::record_decode<SyncFrame>(p); }
Result<GetByNameRequest> get_by_name_request_deserialize(ByteView p) {
  return json::record_decode<GetByNameRequest>(p);
}
Result<ModeEvent> mode_event_deserialize(ByteView p) { return json::record_decode<ModeEvent>(p); }

Result<std::size_t> sync_frame_tag_visit(const json::Value& tag) {
  return json::tag_word_visit<SyncFrameTag>(tag, "t");
}

// Only the length of device_pub is limited here, after the device id has passed. Whether the text
// is a usable key is decided in announced_device_key.
Status hello_check(const Hello& h) {
  KST_TRY_STATUS(mesh::peer_device_id_check(h.device));
  if (h.device_pub.size() > kDeviceKeyClaimMax)
    return Error(fmt::format("peer announced a device key claim of {} bytes; at most {} allowed", h.device_pub.size(),
                             kDeviceKeyClaimMax));
  return {};
}

Status get_vault_meta_request_check(const GetVaultMetaRequest& r) {
  // Decoding accepts other text in t as well, so this comparison is what tells a metadata request
  // from another object of the same shape.
  if (r.t == kGetVaultMetaTag) return {};
  return Error("unexpected pre-auth request");
}

// None covers three cases the caller cannot tell apart: a session below version 13, text that is
// not base64, and a decoded length other than 32 bytes.
std::optional<std::array<std::uint8_t, 32>> announced_device_key(std::string_view device_pub,
                                                                 std::uint32_t session_version) {
  // The same threshold as kDeviceKeyBoundVersion in handshake.hpp, written out here, so a change
  // to one needs the other.
  if (session_version < 13) return std::nullopt;
  auto bytes = base64_decode(device_pub);
  // The length test must precede the copy: the array holds exactly 32 bytes, and a longer value
  // would be written past its end.
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

namespace {

Status clip_name_check(std::string_view name) {
  if (format::is_clip_file_name(name)) return {};
  // The message leaves the name out, so text chosen by the peer does not travel on with the error.
  return Error("peer sent a malformed clip file name");
}
Status clip_name_list_check(const std::vector<std::string>& names) {
  // The first malformed name refuses the whole list; an empty list passes.
  for (const auto& n : names) KST_TRY_STATUS(clip_name_check(n));
  return {};
}

}  // namespace

Status clip_names_check(const ClipMeta& m) { return clip_name_check(m.name); }
Status clip_names_check(const SyncClip& m) { return clip_name_check(m.name); }
Status clip_names_check(const HaveList& m) { return clip_name_list_check(m.names); }
Status clip_names_check(const GetByNameRequest& m) { return clip_name_check(m.name); }
Status clip_names_check(const DeletesPage& m) { return clip_name_list_check(m.names); }
Status clip_names_check(const DeletesAck& m) { return clip_name_list_check(m.applied); }

Result<std::vector<MarkerEvent>> markers_read(ByteView payload, std::string_view peer, std::uint64_t now_ms) {
  // The byte cap comes before decoding, so an oversized payload is never parsed.
  if (payload.size() > kMarkersFrameMax) return Error("oversized markers frame");
  if (payload.empty()) return std::vector<MarkerEvent>{};
  auto events = json::record_decode<std::vector<MarkerEvent>>(payload);
  if (!events.ok()) return Error(fmt::format("lan: markers payload from {} was not valid events JSON; dropped", peer));
  // Counts the events as received, before the filter below, so invalid entries use up the
  // allowance too.
  if (events->size() > kMarkersMax)
    return Error(fmt::format("lan: markers payload from {} exceeded {} entries; dropped", peer, kMarkersMax));
  std::vector<MarkerEvent> kept;
  for (auto& e : *events)
    if (marker_event_is_valid(e, now_ms)) kept.push_back(std::move(e));
  return kept;
}

Result<std::string> markers_serialize(const std::vector<MarkerEvent>& events) {
  // No events become an empty payload, not an empty JSON array; markers_read turns it back into an
  // empty list.
  if (events.empty()) return std::string();
  return json::record_to_frame(events, kMarkersFrameMax, "markers frame too large");
}

Result<std::string> deletes_page_serialize(const DeletesPage& p) {
  // The two arrays are parallel, with ts[i] belonging to names[i]. Three names with two times are
  // refused, since the last name would have no time.
  if (p.names.size() != p.ts.size()) return Error("deletes page is malformed");
  if (p.names.size() > kDeletesPageMax) return Error("deletes page too large");
  return json::record_to_frame(p, kDeletesFrameMax, "deletes frame too large");
}

Result<DeletesPage> deletes_page_read(ByteView frame) {
  KST_TRY(auto p, json::record_from_frame<DeletesPage>(frame, kDeletesFrameMax, "oversized deletes frame",
                                                       "peer sent an unrecognized deletes page"));
  // Repeats the sender's tests, because the peer's page need not come from deletes_page_serialize.
  // The names themselves are not examined here; that is the job of clip_names_check.
  if (p.names.size() != p.ts.size()) return Error("deletes page arrays disagree");
  if (p.names.size() > kDeletesPageMax) return Error("oversized deletes page");
  return p;
}

Result<std::string> deletes_ack_serialize(const DeletesAck& a) {
  // The limit is the one for a page's names, so a full page can be acknowledged in a single ack.
  if (a.applied.size() > kDeletesPageMax) return Error("deletes ack too large");
  return json::record_to_frame(a, kDeletesFrameMax, "deletes frame too large");
}

Result<DeletesAck> deletes_ack_read(ByteView frame) {
  KST_TRY(auto a, json::record_from_frame<DeletesAck>(frame, kDeletesFrameMax, "oversized deletes frame",
                                                      "peer sent an unrecognized deletes ack"));
  // Limits the count only. The applied names are neither checked for form nor compared with the
  // page that was sent.
  if (a.applied.size() > kDeletesPageMax) return Error("oversized deletes ack");
  return a;
}

Result<std::string> mode_event_serialize(const ModeEvent& e) {
  return json::record_to_frame(e, kModeFrameMax, "mode frame too large");
}

Result<std::string> control_grant_notice_serialize(const ControlGrantNotice& n) {
  // Limits the frame as a whole; the key's own length is tested by control_grant_encode before it
  // calls this.
  return json::record_to_frame(n, kControlGrantFrameMax, "control grant frame too large");
}

Result<ControlGrantNotice> control_grant_notice_read(ByteView frame) {
  KST_TRY(auto n,
          json::record_from_frame<ControlGrantNotice>(frame, kControlGrantFrameMax, "oversized control grant frame",
                                                      "peer sent an unrecognized control grant"));
  // Tested after decoding, as a frame within the byte cap can still hold a key that is too long.
  // An empty payload is handled earlier, in control_grant_decode.
  if (n.for_device_pub.size() > kControlGrantKeyMax) return Error("peer control grant exceeds sanity bounds");
  return n;
}

}  // namespace kst::lan
