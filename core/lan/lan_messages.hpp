#pragma once
// The JSON messages of a LAN session: the handshake, the vault-metadata probe, the operation
// request, pushed and synced clips, fetching by name, markers and pending deletes, sync-mode
// announcements and input-sharing grant notices. Each travels as one frame's payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/json/value.hpp"
#include "core/mesh/mesh_event_records.hpp"

namespace kst::lan {

// The marker and mode events belong to the mesh, which keeps and checks them; sessions carry them.
using mesh::kClockSkewMs;
using mesh::kModeWebdavMax;
using mesh::marker_event_is_valid;
using mesh::MarkerEvent;
using mesh::mode_event_is_valid;
using mesh::ModeEvent;

inline constexpr std::uint32_t kLanProtocolVersion = 19;
// The first frame of an accepted connection (Hello, GetVaultMetaRequest or PairRequest) is read
// with this cap ("oversized pre-auth frame").
inline constexpr std::size_t kPreAuthFrameMax = 4096;
inline constexpr std::string_view kGetVaultMetaTag = "get_vault_meta";

struct Hello {
  std::uint32_t v = 0;
  std::string device;
  std::string name;
  std::string nonce;       // base64 of 16 bytes
  std::string device_pub;  // base64 of 32 bytes, or empty
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Challenge {
  std::uint32_t v = 0;
  std::string device;
  std::string name;
  std::string nonce;
  std::string mac;  // base64 of the 32-byte "resp" proof
  std::string device_pub;
  friend bool operator==(const Challenge&, const Challenge&) = default;
};

struct AuthProof {
  std::string mac;  // base64 of the 32-byte "init" proof
  friend bool operator==(const AuthProof&, const AuthProof&) = default;
};

struct GetVaultMetaRequest {
  std::string t;  // kGetVaultMetaTag; another text ends the connection
  friend bool operator==(const GetVaultMetaRequest&, const GetVaultMetaRequest&) = default;
};

struct Intent {
  std::string op;
  friend bool operator==(const Intent&, const Intent&) = default;
};

struct ClipMeta {
  std::string name;  // clip file name
  std::uint64_t size = 0;
  friend bool operator==(const ClipMeta&, const ClipMeta&) = default;
};

struct Ack {
  bool ok = false;
  std::string msg;
  friend bool operator==(const Ack&, const Ack&) = default;
};

struct HaveList {
  std::vector<std::string> names;
  friend bool operator==(const HaveList&, const HaveList&) = default;
};

struct SyncClip {
  std::string name;
  std::uint64_t size = 0;
  friend bool operator==(const SyncClip&, const SyncClip&) = default;
};
struct SyncDone {
  friend bool operator==(const SyncDone&, const SyncDone&) = default;
};
// {"t":"clip","name":...,"size":...} or {"t":"done"}.
struct SyncFrame {
  std::variant<SyncClip, SyncDone> value;
  friend bool operator==(const SyncFrame&, const SyncFrame&) = default;
};

struct GetByNameRequest {
  std::string name;
  friend bool operator==(const GetByNameRequest&, const GetByNameRequest&) = default;
};

struct DeletesPage {
  std::vector<std::string> names;
  std::vector<std::uint64_t> ts;  // one per name
  friend bool operator==(const DeletesPage&, const DeletesPage&) = default;
};

struct DeletesAck {
  std::vector<std::string> applied;
  friend bool operator==(const DeletesAck&, const DeletesAck&) = default;
};

struct ControlGrantNotice {
  bool allowed = false;
  std::uint64_t updated_at_ms = 0;
  std::string for_device_pub;
  friend bool operator==(const ControlGrantNotice&, const ControlGrantNotice&) = default;
};

json::RecordSpec kst_record(const Hello*);
json::RecordSpec kst_record(const Challenge*);
json::RecordSpec kst_record(const AuthProof*);
json::RecordSpec kst_record(const GetVaultMetaRequest*);
json::RecordSpec kst_record(const Intent*);
json::RecordSpec kst_record(const ClipMeta*);
json::RecordSpec kst_record(const Ack*);
json::RecordSpec kst_record(const HaveList*);
json::RecordSpec kst_record(const SyncClip*);
json::UnionSpec kst_union(const SyncFrame*);
json::RecordSpec kst_record(const GetByNameRequest*);
json::RecordSpec kst_record(const DeletesPage*);
json::RecordSpec kst_record(const DeletesAck*);
json::RecordSpec kst_record(const ControlGrantNotice*);

// ---- Decoders: one frame's payload to the record, or the decode error --------------------------

Result<Hello> hello_deserialize(ByteView payload);
Result<Challenge> challenge_deserialize(ByteView payload);
Result<AuthProof> auth_proof_deserialize(ByteView payload);
Result<GetVaultMetaRequest> get_vault_meta_request_deserialize(ByteView payload);
Result<Intent> intent_deserialize(ByteView payload);
Result<ClipMeta> clip_meta_deserialize(ByteView payload);
Result<Ack> ack_deserialize(ByteView payload);
Result<HaveList> have_list_deserialize(ByteView payload);
Result<SyncFrame> sync_frame_deserialize(ByteView payload);
Result<GetByNameRequest> get_by_name_request_deserialize(ByteView payload);
Result<ModeEvent> mode_event_deserialize(ByteView payload);

// The variant a SyncFrame tag names: 0 for "clip", 1 for "done".
Result<std::size_t> sync_frame_tag_visit(const json::Value& tag);

// ---- What the reading side checks after a successful decode ------------------------------------

inline constexpr std::size_t kDeviceKeyClaimMax = 64;

// `device` a peer device id ("peer announced a device id of <n> bytes; 1..=64 required") and
// `device_pub` at most 64 characters ("peer announced a device key claim of <n> bytes; at most 64
// allowed").
Status hello_check(const Hello& h);
// A probe whose `t` is not "get_vault_meta" ends the connection: "unexpected pre-auth request".
Status get_vault_meta_request_check(const GetVaultMetaRequest& r);
// The peer's 32-byte device key, or none: before protocol 13, or a text that is not base64 of 32
// bytes, counts as no key.
std::optional<std::array<std::uint8_t, 32>> announced_device_key(std::string_view device_pub,
                                                                 std::uint32_t session_version);

// Names that reach the clip store must be clip file names ("peer sent a malformed clip file
// name"); the session calls these before it touches the store.
Status clip_names_check(const ClipMeta& m);
Status clip_names_check(const SyncClip& m);
Status clip_names_check(const HaveList& m);
Status clip_names_check(const GetByNameRequest& m);
Status clip_names_check(const DeletesPage& m);
Status clip_names_check(const DeletesAck& m);

inline constexpr std::size_t kMarkersMax = 4096;
inline constexpr std::size_t kMarkersFrameMax = 262144;

// A markers frame: over 262,144 bytes is "oversized markers frame"; an empty payload is no events;
// more than 4,096 entries or a payload that is not a list of events drop it whole (the error is the
// log line naming `peer`); the events that fail marker_event_is_valid are left out.
Result<std::vector<MarkerEvent>> markers_read(ByteView payload, std::string_view peer, std::uint64_t now_ms);
// Empty for no events, else the JSON array; "markers frame too large" over 262,144 bytes.
Result<std::string> markers_serialize(const std::vector<MarkerEvent>& events);

inline constexpr std::size_t kDeletesPageMax = 500;
inline constexpr std::size_t kDeletesFrameMax = 65536;

// Refuses lists of different lengths ("deletes page is malformed"), more than 500 names ("deletes
// page too large") and a frame over 65,536 bytes ("deletes frame too large").
Result<std::string> deletes_page_serialize(const DeletesPage& p);
// "oversized deletes frame" (over 65,536 bytes), "peer sent an unrecognized deletes page",
// "deletes page arrays disagree", "oversized deletes page".
Result<DeletesPage> deletes_page_read(ByteView frame);
// More than 500 names: "deletes ack too large"; over 65,536 bytes: "deletes frame too large".
Result<std::string> deletes_ack_serialize(const DeletesAck& a);
// "oversized deletes frame", "peer sent an unrecognized deletes ack", "oversized deletes ack".
Result<DeletesAck> deletes_ack_read(ByteView frame);

inline constexpr std::size_t kModeFrameMax = 16384;

// "mode frame too large"; a session reads the frame capped (lan_read_mode), then decodes it.
Result<std::string> mode_event_serialize(const ModeEvent& e);

inline constexpr std::size_t kControlGrantFrameMax = 1024;
inline constexpr std::size_t kControlGrantKeyMax = 64;

Result<std::string> control_grant_notice_serialize(const ControlGrantNotice& n);  // "control grant frame too large"
// "oversized control grant frame", "peer sent an unrecognized control grant", and a
// `for_device_pub` of 65 characters or more: "peer control grant exceeds sanity bounds".
Result<ControlGrantNotice> control_grant_notice_read(ByteView frame);

}  // namespace kst::lan
