#pragma once
// Doubles for the route rungs' outside parts: the server's candidate exchange and helper tickets
// in memory, and a RouteNetwork on loopback.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/quic/chunk_transport.hpp"
#include "core/quic/helper.hpp"
#include "core/quic/punch.hpp"

namespace kst::test {

// The server's part of punching for two devices, 0 and 1: what one publishes, the other polls.
class CandidateBoard {
 public:
  class Side;
  // `your_ip`: what the server reports as the device's public address.
  std::unique_ptr<quic::PunchSignals> side(int device, std::optional<std::string> your_ip);
  // What device `device` published last, for the tests to look at.
  std::optional<std::vector<quic::Candidate>> published(int device) const;

 private:
  friend class Side;
  mutable std::mutex m_;
  std::map<int, std::map<std::string, std::vector<quic::Candidate>>> published_;
  std::map<int, std::map<std::string, bool>> taken_;
};

class FixedHelperTicket final : public quic::HelperSignals {
 public:
  explicit FixedHelperTicket(std::optional<quic::HelperTicket> ticket) : ticket_(std::move(ticket)) {}
  Result<std::optional<quic::HelperTicket>> helper_ticket(const std::string&) override { return ticket_; }

 private:
  std::optional<quic::HelperTicket> ticket_;
};

// Sockets on 127.0.0.1, names that are already addresses.
class LoopbackRouteNetwork final : public quic::RouteNetwork {
 public:
  Result<std::unique_ptr<DatagramSocket>> bind_any() override;
  std::optional<std::string> default_route_address() override { return "127.0.0.1"; }
  Result<std::optional<UdpAddress>> resolve(const std::string& host, std::uint16_t port) override;
};

// The relay rung in memory: both devices' transports share one store of uploaded chunks; a chunk
// not uploaded yet is "not there yet"; finish marks the transfer complete.
class MemoryRelay {
 public:
  std::unique_ptr<quic::RungConnector> rung();
  bool complete() const;
  std::size_t uploaded() const;

 private:
  friend class MemoryRelayTransport;
  mutable std::mutex m_;
  std::map<std::uint64_t, Bytes> chunks_;
  bool complete_ = false;
};

// 40 ticket bytes in base64 and a 32-byte transfer id, the same for both devices.
std::string test_helper_ticket();
inline constexpr const char* kTestTransferId = "0123456789abcdef0123456789abcdef";

}  // namespace kst::test
