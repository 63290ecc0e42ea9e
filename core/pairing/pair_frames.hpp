#pragma once
// Writers and readers of the frames two devices exchange before they trust each other: the join
// request and its answer, the four messages of the pairing exchange, and a relayed sighting of a
// joiner. A frame is a 4-byte big-endian length and that many bytes of JSON. Before the peer is
// known every frame is held to 4,096 bytes and read as it arrives, so an announced length alone
// never makes this device set memory aside.

#include <cstddef>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/mesh/mesh_messages.hpp"
#include "core/pairing/approver_messages.hpp"
#include "core/pairing/pair_stream.hpp"
#include "core/pairing/pairing_messages.hpp"

namespace kst::pairing {

inline constexpr std::size_t kFrameCapGeneral = 67'108'864;
inline constexpr std::size_t kPreAuthPairFrameCap = 4'096;

// One frame; a payload over the general cap is LanProtocol "frame too large" and nothing is written.
Status pair_write_frame(PairStream& stream, ByteView payload);
// One frame: a length over the general cap is LanProtocol "oversized frame", over `cap` TooLarge
// {length, cap}, both before any of the payload is read; an early end is Io.
Result<Bytes> pair_read_frame(PairStream& stream, std::size_t cap);

Status pair_write_request_frame(PairStream& stream, const PairRequest& request);
Result<PairRequest> pair_read_request_frame(PairStream& stream);
Status pair_write_accepted(PairStream& stream, bool accepted);
Result<PairRequestReply> pair_read_request_reply(PairStream& stream);
Status pair_write_hello_a_frame(PairStream& stream, const HelloA& hello);
Result<HelloA> pair_read_hello_a_frame(PairStream& stream);
Status pair_write_reply_b_frame(PairStream& stream, const ReplyB& reply);
Result<ReplyB> pair_read_reply_b_frame(PairStream& stream);
Status pair_write_deliver_a_frame(PairStream& stream, const DeliverA& deliver);
Result<DeliverA> pair_read_deliver_a_frame(PairStream& stream);
Status pair_write_adopted_b_frame(PairStream& stream, const AdoptedB& adopted);
Result<AdoptedB> pair_read_adopted_b_frame(PairStream& stream);

// The sighting's JSON, or LanProtocol "pre-auth frame too large" above 8,192 bytes.
Result<std::string> joiner_seen_serialize(const mesh::JoinerSeen& seen);
// With more than 32 hosts, keeps the first 32 of the list ordered stably by address class:
// routable IPv4, routable IPv6, IPv4 link-local, IPv6 link-local.
mesh::JoinerSeen joiner_seen_hosts_cut(mesh::JoinerSeen seen);

}  // namespace kst::pairing
