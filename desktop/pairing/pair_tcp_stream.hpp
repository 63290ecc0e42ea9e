#pragma once
// A TCP connection as the pairing exchange's stream. The exchange arms only the read time-out
// before each wait; the write time-out set here is kept across those changes, since the socket
// layer sets both at once.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/pairing/pair_stream.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

// The IP of the connection's other end, "" when the socket cannot say.
std::string pair_peer_ip(const platform::TcpStream& tcp);

class PairTcpStream final : public kst::pairing::PairStream {
 public:
  explicit PairTcpStream(std::shared_ptr<platform::TcpStream> tcp) : tcp_(std::move(tcp)) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> out) override { return tcp_->read_some(out); }
  Status write_all(ByteView data) override { return tcp_->write_all(data); }
  Status set_read_timeout(std::optional<std::chrono::milliseconds> timeout) override;
  Status set_timeouts(std::chrono::nanoseconds read, std::chrono::nanoseconds write);
  // Ends the connection; a read or write blocked on another thread returns.
  void shutdown() { tcp_->shutdown(); }
  const std::shared_ptr<platform::TcpStream>& tcp() const { return tcp_; }

 private:
  std::shared_ptr<platform::TcpStream> tcp_;
  std::chrono::nanoseconds write_{std::chrono::seconds(5)};
};

}  // namespace kst::desktop::pairing
