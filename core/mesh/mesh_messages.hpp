#pragma once
// Messages of the mesh over LAN sessions: the sighting of a device waiting to pair (op "pair_seen")
// and the three messages of the membership exchange (op "members") with their address hints.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::mesh {

struct JoinerSeen {
  std::string name;
  std::string fingerprint;
  std::vector<std::string> hosts;  // IP address texts; the decoder refuses any other text
  std::uint16_t port = 0;
  std::uint32_t pv = 0;
  std::string seen_by;
  std::uint64_t seen_ms = 0;
  friend bool operator==(const JoinerSeen&, const JoinerSeen&) = default;
};

struct MembersRequest {
  std::string d;  // membership digest, 64 lower-case hex digits
  std::vector<std::string> want;
  friend bool operator==(const MembersRequest&, const MembersRequest&) = default;
};

struct HintAddr {
  std::string a;          // socket address text; the decoder refuses any other text
  std::uint64_t age = 0;  // seconds
  friend bool operator==(const HintAddr&, const HintAddr&) = default;
};

struct AddrHint {
  std::string id;
  std::vector<HintAddr> addrs;
  friend bool operator==(const AddrHint&, const AddrHint&) = default;
};

struct MembersReply {
  bool same = false;
  std::vector<std::string> want;  // left out when empty
  std::vector<AddrHint> hints;    // left out when empty
  friend bool operator==(const MembersReply&, const MembersReply&) = default;
};

struct MembersHints {
  std::vector<AddrHint> hints;
  friend bool operator==(const MembersHints&, const MembersHints&) = default;
};

json::RecordSpec kst_record(const JoinerSeen*);
json::RecordSpec kst_record(const MembersRequest*);
json::RecordSpec kst_record(const HintAddr*);
json::RecordSpec kst_record(const AddrHint*);
json::RecordSpec kst_record(const MembersReply*);
json::RecordSpec kst_record(const MembersHints*);

// Decoders of one frame's payload. Beyond the JSON form they refuse a host that is no IP address
// ("invalid IP address syntax") and a hint address that is no socket address ("invalid socket
// address syntax"), as the whole record's decode error, positioned where that text ends.
Result<JoinerSeen> joiner_seen_deserialize(ByteView payload);
Result<MembersRequest> members_request_deserialize(ByteView payload);
Result<MembersReply> members_reply_deserialize(ByteView payload);
Result<MembersHints> members_hints_deserialize(ByteView payload);
Result<AddrHint> addr_hint_deserialize(ByteView payload);
Result<HintAddr> hint_addr_deserialize(ByteView payload);

// ---- What a receiving session checks ---------------------------------------------------------

inline constexpr std::size_t kJoinerSeenFrameMax = 8192;
inline constexpr std::size_t kJoinerSeenHostsMax = 64;
inline constexpr std::size_t kJoinerSeenHostsKept = 32;
inline constexpr std::size_t kMembersRequestFrameMax = 4096;
inline constexpr std::size_t kMembersReplyFrameMax = 32768;
inline constexpr std::size_t kMembersHintsFrameMax = 32768;
inline constexpr std::size_t kMembershipIdsMax = 32;
inline constexpr std::size_t kHintAddrsMax = 4;
inline constexpr std::uint64_t kHintAgeMaxSeconds = 2'592'000;

// A received sighting: at most 8,192 bytes ("oversized pre-auth frame"), at most 64 hosts ("joiner-seen sighting
// carries too many hosts") of which the first 32 are kept, and `seen_by` a peer device id.
Result<JoinerSeen> joiner_seen_read(ByteView frame);

// More than 32 ids: "membership <kind> lists too many ids"; an id that is not a mesh device id:
// "membership <kind> carries a malformed device id". kind is "request" or "reply".
Status mesh_id_list_check(const std::vector<std::string>& want, std::string_view kind);
// Refuses more than 32 hints, a malformed hint id or more than 4 addresses in one hint; keeps the
// addresses no older than 30 days that are LAN addresses, and the hints left with an address.
Result<std::vector<AddrHint>> membership_hints_check(std::vector<AddrHint> hints);

// Frame readers of the "members" exchange: the frame cap ("oversized membership <kind> frame"),
// the decode ("peer sent an unrecognized membership <kind>", the decode error as its cause), then
// the digest, id-list and hint checks. Hints come back filtered.
Result<MembersRequest> members_request_read(ByteView frame);
Result<MembersReply> members_reply_read(ByteView frame);
Result<MembersHints> members_hints_read(ByteView frame);

// Writers, compact, refusing a frame over the cap ("membership <kind> frame too large").
Result<std::string> members_request_serialize(const MembersRequest& m);
Result<std::string> members_reply_serialize(const MembersReply& m);
Result<std::string> members_hints_serialize(const MembersHints& m);

}  // namespace kst::mesh
