#pragma once
// Length-prefixed frames: a 4-byte big-endian length, then that many payload bytes, at most 64 MiB.
// Readers check the announced length against the absolute limit and their own cap before they
// keep any memory for the payload, and grow the buffer only as bytes arrive, so a peer that
// announces a large frame and sends nothing costs nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/byte_stream.hpp"
#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/lan/lan_messages.hpp"

namespace kst::lan {

inline constexpr std::uint64_t kFrameMax = 67'108'864;

// The core error LanProtocol with `text` ("lan protocol error: <text>").
Error lan_protocol_error(std::string_view text);
// Caps of the handshake frames read before the peer has proved anything.
inline constexpr std::uint64_t kChallengeFrameMax = 1024;
inline constexpr std::uint64_t kAuthProofFrameMax = 1024;

// Reads exactly out.size() bytes. An early end is Io UnexpectedEof "failed to fill whole buffer".
Status read_exact(ByteStream& s, std::span<std::uint8_t> out);

// LanProtocol "frame too large" above 64 MiB, nothing written.
Status write_frame(ByteStream& s, ByteView payload);
// LanProtocol "oversized frame" above 64 MiB, TooLarge {size, cap} above `cap`; both before the
// payload is read.
Result<Bytes> read_frame(ByteStream& s, std::uint64_t cap);
// As read_frame, but a length above `cap` is LanProtocol `refusal` (the first frame of a connection:
// "oversized pre-auth frame").
Result<Bytes> read_frame_refusing(ByteStream& s, std::uint64_t cap, std::string_view refusal);
// The payload after its length has been read and checked; grows as the bytes come.
Result<Bytes> read_payload(ByteStream& s, std::uint32_t length);
// The first `length` bytes of `buffer` filled from the stream. A buffer smaller than that grows as
// the bytes come (doubling from 64 KiB), so an announced length costs memory only once its bytes
// are there; one already that large is used as it is.
Status read_growing(ByteStream& s, std::size_t length, Bytes& buffer);
// As read_frame, into a buffer the caller keeps across frames (read_growing, then cut to the
// frame): a stream of equal frames reads without allocating or clearing.
Status read_frame_into(ByteStream& s, std::uint64_t cap, Bytes& out);

// A request frame's payload as its Intent: Json on failure (trailing white space allowed).
Result<Intent> intent_from_payload(ByteView payload);

}  // namespace kst::lan
