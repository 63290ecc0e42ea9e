#pragma once
// The blocking byte stream a pairing exchange runs on: the peer protocols' stream with a read
// time-out the steps arm before each wait. The LAN layer hands over its TCP stream;
// tests use a socket pair. Failures are core errors of variant Io (a read time-out is one too).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/byte_stream.hpp"
#include "core/base/result.hpp"

namespace kst::pairing {

class PairStream : public ByteStream {
 public:
  // The longest a later read waits (at least 1 ms), or no limit.
  virtual Status set_read_timeout(std::optional<std::chrono::milliseconds> timeout) = 0;
};

}  // namespace kst::pairing
