/*
 * Moves length-prefixed frames over a byte stream whose reads may return less than was asked for.
 * Each reader takes the four length bytes, checks the length, then fills a buffer in growing steps
 * through read_exact. After an error the stream may stand in the middle of a frame, so it cannot
 * be used for a further one.
 */
#include "core/lan/frame.hpp"

#include <algorithm>
#include <array>

#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/json/record.hpp"

namespace kst::lan {
namespace {

// The first step of a growing read; each later step doubles the buffer up to the length.
constexpr std::size_t kFrameFirstReadStep = 64 * 1024;

// Each byte is widened before its shift, as a byte of 128 or more moved up by 24 would not fit a
// signed int. Bytes 0, 1, 0, 0 give 65536.
Result<std::uint32_t> frame_read_length(ByteStream& s) {
  std::array<std::uint8_t, 4> len{};
  KST_TRY_STATUS(read_exact(s, len));
  return (std::uint32_t{len[0]} << 24) | (std::uint32_t{len[1]} << 16) | (std::uint32_t{len[2]} << 8) |
         std::uint32_t{len[3]};
}

}  // namespace

Error lan_protocol_error(std::string_view text) { return core_error(CoreError::lan_protocol(std::string(text))); }

Status read_exact(ByteStream& s, std::span<std::uint8_t> out) {
  while (!out.empty()) {
    KST_TRY(const std::size_t n, s.read_some(out));
    // Zero bytes mean the stream has ended. An empty `out` never gets here and succeeds without a
    // read.
    if (n == 0)
      return core_error(CoreError::from_io(io_failure(IoKind::kUnexpectedEof, "failed to fill whole buffer")));
    out = out.subspan(n);
  }
  return {};
}

Status write_frame(ByteStream& s, ByteView payload) {
  if (payload.size() > kFrameMax) return lan_protocol_error("frame too large");
  // The limit checked above fits 32 bits, so the cast loses nothing.
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::array<std::uint8_t, 4> len{static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  KST_TRY_STATUS(s.write_all(len));
  return s.write_all(payload);
}

Status read_growing(ByteStream& s, std::size_t length, Bytes& buffer) {
  std::size_t have = 0;
  while (have < length) {
    // A length of 200000 is read in steps ending at 65536, 131072 and 200000; a length of 1000
    // takes one step.
    const std::size_t target = std::min(length, std::max(kFrameFirstReadStep, have * 2));
    // The buffer is never shrunk here, so bytes of an earlier frame may remain past `length`;
    // read_frame_into cuts them off.
    if (buffer.size() < target) buffer.resize(target);
    KST_TRY_STATUS(read_exact(s, std::span<std::uint8_t>(buffer).subspan(have, target - have)));
    have = target;
  }
  return {};
}

Result<Bytes> read_payload(ByteStream& s, std::uint32_t length) {
  Bytes out;
  std::size_t have = 0;
  while (have < length) {
    const std::size_t target = std::min<std::size_t>(length, std::max(kFrameFirstReadStep, have * 2));
    out.resize(target);
    KST_TRY_STATUS(read_exact(s, std::span<std::uint8_t>(out).subspan(have, target - have)));
    have = target;
  }
  return out;
}

Result<Bytes> read_frame(ByteStream& s, std::uint64_t cap) {
  KST_TRY(const std::uint32_t n, frame_read_length(s));
  // The absolute limit comes first, so a length above it is a protocol error whatever the cap.
  if (n > kFrameMax) return lan_protocol_error("oversized frame");
  if (n > cap) return core_error(CoreError::too_large(n, cap));
  return read_payload(s, n);
}

Status read_frame_into(ByteStream& s, std::uint64_t cap, Bytes& out) {
  KST_TRY(const std::uint32_t n, frame_read_length(s));
  if (n > kFrameMax) return lan_protocol_error("oversized frame");
  if (n > cap) return core_error(CoreError::too_large(n, cap));
  KST_TRY_STATUS(read_growing(s, n, out));
  out.resize(n);
  return {};
}

Result<Bytes> read_frame_refusing(ByteStream& s, std::uint64_t cap, std::string_view refusal) {
  KST_TRY(const std::uint32_t n, frame_read_length(s));
  // `cap` is the sole limit here, kFrameMax is not consulted.
  if (n > cap) return lan_protocol_error(refusal);
  return read_payload(s, n);
}

Result<Intent> intent_from_payload(ByteView payload) { return to_core(intent_deserialize(payload)); }

}  // namespace kst::lan
