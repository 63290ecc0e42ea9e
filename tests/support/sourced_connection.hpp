#pragma once
// A TCP connection to 127.0.0.1 opened from another loopback address (all of 127.0.0.0/8 is this
// host's), so that a test can be several hosts at once for what a listener allows one address.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/base/bytes.hpp"

namespace kst::test {

class SourcedConnection {
 public:
  // Connected from `from` (an IPv4 loopback address) to 127.0.0.1:`port`; none when that fails.
  static std::optional<SourcedConnection> open(const std::string& from, std::uint16_t port);
  SourcedConnection(SourcedConnection&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SourcedConnection& operator=(SourcedConnection&&) = delete;
  SourcedConnection(const SourcedConnection&) = delete;
  ~SourcedConnection();

  bool send(ByteView bytes);
  // Whether the other end closed the connection (end of stream or reset) within `wait`; bytes it
  // sent meanwhile are read and dropped.
  bool closed_within(std::chrono::milliseconds wait);

 private:
  explicit SourcedConnection(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kst::test
