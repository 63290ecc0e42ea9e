#pragma once
// The blocking byte stream a pairing exchange runs on. The LAN layer hands over its TCP stream;
// tests use a socket pair. Failures are core errors of variant Io (a read time-out is one too).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::pairing {

class PairStream {
 public:
  virtual ~PairStream() = default;
  // Up to out.size() bytes as they arrive; 0 at the end of the stream.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
  // All of `data`, or the failure.
  virtual Status write_all(ByteView data) = 0;
  // The longest a later read waits (at least 1 ms), or no limit.
  virtual Status set_read_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;
};

// A computed time-out never reaches the system as zero or less, which would mean "no limit".
inline std::chrono::milliseconds pair_timeout_clamp(std::chrono::nanoseconds wait) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
  return ms < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : ms;
}

}  // namespace kst::pairing
