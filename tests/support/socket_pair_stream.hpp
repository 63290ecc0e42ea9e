#pragma once
// Two connected ends of a Unix socket pair as pairing streams, so both sides of an exchange run
// over a real kernel socket in one test.

#include <memory>
#include <utility>

#include "core/pairing/pair_stream.hpp"

namespace kst::test {

class SocketPairStream final : public pairing::PairStream {
 public:
  explicit SocketPairStream(int fd) : fd_(fd) {}
  ~SocketPairStream() override;
  SocketPairStream(const SocketPairStream&) = delete;
  SocketPairStream& operator=(const SocketPairStream&) = delete;

  Result<std::size_t> read_some(std::span<std::uint8_t> out) override;
  Status write_all(ByteView data) override;
  Status set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override;
  // Ends this side: the peer reads the end of the stream.
  void close();

 private:
  int fd_;
};

std::pair<std::unique_ptr<SocketPairStream>, std::unique_ptr<SocketPairStream>> socket_pair_streams();

}  // namespace kst::test
