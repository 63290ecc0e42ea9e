#pragma once
// A connected byte stream as the peer protocols see it: read what has arrived, write a whole
// buffer. TCP connections (platform/tcp.hpp) and the test doubles implement it, so the protocol
// code in core/ never touches a socket.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Reads at least one and at most out.size() bytes; 0 only when the peer ended the stream.
  // Interrupted system calls are repeated inside; a time-out is a failure.
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> out) = 0;
  // Writes every byte of `data` or fails.
  virtual Status write_all(ByteView data) = 0;
  // Ends the stream from another thread: a read or write blocked on it returns, and every later
  // one fails. A stream that cannot be ended so ignores it.
  virtual void interrupt() {}
};

// A time-out as the socket layer takes it: whole milliseconds, rounded up, and never below 1 ms,
// since Linux reads a zero time-out as "wait for ever".
inline std::chrono::milliseconds stream_timeout_clamp(std::chrono::nanoseconds t) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t);
  return ms < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : ms;
}

}  // namespace kst
