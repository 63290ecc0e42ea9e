/*
 * Carries pairing messages over a PairStream as length-prefixed JSON. The typed writers encode a
 * record and pass its bytes to pair_write_frame; the typed readers take one whole frame through
 * pair_read_frame under the pre-auth cap, then decode it. Stream and decoding errors are converted
 * with to_core on the way out. Nothing is kept between calls and the prefix does not tell which
 * message follows, so both sides must call the readers and writers in the same order. The two
 * joiner_seen functions touch no stream: one shortens a host list, the other encodes the sighting
 * and checks its size.
 */
#include "core/pairing/pair_frames.hpp"

#include <algorithm>
#include <array>

#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"
#include "core/mesh/socket_address.hpp"

namespace kst::pairing {
namespace {

// A growing buffer takes at most this much more per read, whatever the announced length.
constexpr std::size_t kReadStep = 16'384;

Error early_end() { return core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "early end of stream"))); }

// Loops because read_some may return fewer bytes than asked for; a count of 0 means the stream
// ended. Bytes taken before a failure are not put back, so the stream no longer stands at a frame
// boundary.
Status read_exact(PairStream& stream, std::span<std::uint8_t> out) {
  std::size_t have = 0;
  while (have < out.size()) {
    KST_TRY(const std::size_t n, to_core(stream.read_some(out.subspan(have))));
    if (n == 0) return early_end();
    have += n;
  }
  return {};
}

template <class T>
Status write_record(PairStream& stream, const T& record) {
  const std::string json = json::record_encode(record);
  // Only the general cap applies when writing. The matching reader takes 4,096 bytes, so a message
  // that grows past that is sent whole and refused at the other end.
  return pair_write_frame(stream, as_bytes(json));
}

template <class T>
Result<T> read_record(PairStream& stream) {
  KST_TRY(const Bytes frame, pair_read_frame(stream, kPreAuthPairFrameCap));
  return to_core(json::record_decode<T>(frame));
}

// Sort rank of a host, lowest kept first. Text that does not parse as an IP address, such as a
// host name, ranks last with 4.
int host_class(std::string_view host) {
  const auto ip = mesh::parse_ip_address(host);
  if (!ip) return 4;
  if (!ip->v6) return ip->bytes[0] == 169 && ip->bytes[1] == 254 ? 2 : 0;
  // The mask keeps the top two bits of the second byte, which matches fe80::/10: 0xbf gives 0x80
  // and is link-local, 0xc0 gives 0xc0 and is not.
  return ip->bytes[0] == 0xfe && (ip->bytes[1] & 0xc0) == 0x80 ? 3 : 1;
}

}  // namespace

Status pair_write_frame(PairStream& stream, ByteView payload) {
  if (payload.size() > kFrameCapGeneral) return core_error(CoreError::lan_protocol("frame too large"));
  // The cap check above keeps this cast lossless. A payload of 300 bytes gets the prefix 00 00 01
  // 2c.
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::array<std::uint8_t, 4> length = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  KST_TRY_STATUS(to_core(stream.write_all(length)));
  return to_core(stream.write_all(payload));
}

Result<Bytes> pair_read_frame(PairStream& stream, std::size_t cap) {
  std::array<std::uint8_t, 4> length{};
  KST_TRY_STATUS(read_exact(stream, length));
  const std::size_t n = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                        (std::size_t{length[2]} << 8) | std::size_t{length[3]};
  // Tested before the caller's cap, so a length over both limits is reported as LanProtocol and
  // not as TooLarge.
  if (n > kFrameCapGeneral) return core_error(CoreError::lan_protocol("oversized frame"));
  if (n > cap) return core_error(CoreError::too_large(n, cap));
  Bytes payload;
  // A length of 0 skips the loop and yields an empty payload without another read.
  while (payload.size() < n) {
    const std::size_t have = payload.size();
    const std::size_t step = std::min(n - have, kReadStep);
    payload.resize(have + step);
    KST_TRY(const std::size_t got, to_core(stream.read_some(std::span(payload).subspan(have, step))));
    if (got == 0) return early_end();
    // Trims the step to what really arrived. Without it the zero-filled rest would count as
    // received, and the loop would end with bytes still on the stream.
    payload.resize(have + got);
  }
  return payload;
}

Status pair_write_request_frame(PairStream& stream, const PairRequest& request) {
  return pair_write_frame(stream, as_bytes(pair_request_serialize(request)));
}
Result<PairRequest> pair_read_request_frame(PairStream& stream) {
  KST_TRY(const Bytes frame, pair_read_frame(stream, kPreAuthPairFrameCap));
  return to_core(pair_request_deserialize(frame));
}
Status pair_write_accepted(PairStream& stream, bool accepted) {
  return write_record(stream, PairRequestReply{accepted});
}
Result<PairRequestReply> pair_read_request_reply(PairStream& stream) { return read_record<PairRequestReply>(stream); }
Status pair_write_hello_a_frame(PairStream& stream, const HelloA& hello) { return write_record(stream, hello); }
Result<HelloA> pair_read_hello_a_frame(PairStream& stream) { return read_record<HelloA>(stream); }
Status pair_write_reply_b_frame(PairStream& stream, const ReplyB& reply) { return write_record(stream, reply); }
Result<ReplyB> pair_read_reply_b_frame(PairStream& stream) { return read_record<ReplyB>(stream); }
Status pair_write_deliver_a_frame(PairStream& stream, const DeliverA& deliver) { return write_record(stream, deliver); }
Result<DeliverA> pair_read_deliver_a_frame(PairStream& stream) { return read_record<DeliverA>(stream); }
Status pair_write_adopted_b_frame(PairStream& stream, const AdoptedB& adopted) { return write_record(stream, adopted); }
Result<AdoptedB> pair_read_adopted_b_frame(PairStream& stream) { return read_record<AdoptedB>(stream); }

Result<std::string> joiner_seen_serialize(const mesh::JoinerSeen& seen) {
  std::string json = json::record_encode(seen);
  // Measured on the encoded text, so JSON punctuation and escapes count; a size equal to the limit
  // passes.
  if (json.size() > mesh::kJoinerSeenFrameMax) return core_error(CoreError::lan_protocol("pre-auth frame too large"));
  return json;
}

mesh::JoinerSeen joiner_seen_hosts_cut(mesh::JoinerSeen seen) {
  // A list within the limit keeps its original order; sorting happens only when something must go.
  if (seen.hosts.size() <= mesh::kJoinerSeenHostsKept) return seen;
  // Stability keeps the caller's order within a class. With 30 routable IPv4 hosts and 10 routable
  // IPv6 ones, all 30 stay and the first 2 of the others follow.
  std::stable_sort(seen.hosts.begin(), seen.hosts.end(),
                   [](const std::string& a, const std::string& b) { return host_class(a) < host_class(b); });
  seen.hosts.resize(mesh::kJoinerSeenHostsKept);
  return seen;
}

}  // namespace kst::pairing
