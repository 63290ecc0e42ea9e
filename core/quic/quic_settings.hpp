#pragma once
// The settings both ends of a file-route QUIC connection use. Tests shorten the times and name a
// different application protocol; the program keeps these values.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kst::quic {

// The only application protocol the program offers or accepts.
inline constexpr std::string_view kFilesendAlpn = "kestralon-filesend/1";
// The server name the opening side always sends: the certificate is never checked against it.
inline constexpr std::string_view kServerName = "l";
inline constexpr std::uint64_t kReceiveWindowCap = 134'217'728;

struct QuicSettings {
  std::uint64_t receive_window = 8'388'608;  // per stream and per connection; capped at kReceiveWindowCap
  std::chrono::milliseconds idle_timeout{12'000};
  std::chrono::milliseconds keep_alive{3'000};  // 0: none
  bool bbr = true;
  bool mtu_discovery = true;
  // How long opening (or accepting) may take until the stream is open.
  std::chrono::milliseconds open_limit{10'000};
  // At a transfer's end: how long the sender waits for the receiver's acknowledgement (and for the
  // peer to take the end of its stream), and how long the receiver waits, once it acknowledged,
  // for the sender to close.
  std::chrono::milliseconds ack_limit{30'000};
  std::chrono::milliseconds ack_close_limit{5'000};
  std::string alpn = std::string(kFilesendAlpn);
  // Unidirectional streams the peer may open; their data is read and dropped. Only a test against
  // a peer that insists on opening some sets it.
  std::uint64_t peer_uni_streams = 0;
};

}  // namespace kst::quic
