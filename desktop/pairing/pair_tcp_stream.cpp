#include "desktop/pairing/pair_tcp_stream.hpp"

namespace kst::desktop::pairing {

std::string pair_peer_ip(const platform::TcpStream& tcp) {
  auto addr = tcp.peer_address();
  return addr.ok() ? addr->ip : std::string();
}

Status PairTcpStream::set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  // "No limit" is a day: the socket layer has no endless time-out and no pairing wait comes near.
  return set_timeouts(timeout.value_or(std::chrono::hours(24)), write_);
}

Status PairTcpStream::set_timeouts(std::chrono::nanoseconds read, std::chrono::nanoseconds write) {
  KST_TRY_STATUS(tcp_->set_timeouts(read, write));
  write_ = write;
  return {};
}

}  // namespace kst::desktop::pairing
