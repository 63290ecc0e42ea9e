/*
 * Two devices in one process meet through shared objects instead of servers. Each side or
 * transport holds a plain reference to its board or relay, which must outlive it, and takes that
 * object's mutex for each access to the shared maps. Candidates are handed over once per transfer,
 * while relay chunks stay stored and can be read again.
 */
#include "tests/support/quic_route_doubles.hpp"

#include "core/base/encoding.hpp"
#include "core/base/ip_sockaddr.hpp"
#include "core/error/core_error.hpp"
#include "platform/udp.hpp"

namespace kst::test {

class CandidateBoard::Side final : public quic::PunchSignals {
 public:
  Side(CandidateBoard& board, int device, std::optional<std::string> your_ip)
      : board_(board), device_(device), your_ip_(std::move(your_ip)) {}

  Result<std::optional<std::string>> poll_public_ip() override { return your_ip_; }

  Status publish_candidates(const std::string& transfer_id, const std::vector<quic::Candidate>& candidates) override {
    std::lock_guard lk(board_.m_);
    board_.published_[device_][transfer_id] = candidates;
    return {};
  }

  Result<std::vector<quic::Candidate>> poll_candidates(const std::string& transfer_id) override {
    std::lock_guard lk(board_.m_);
    // The peer's index is 1 minus ours, so 0 reads 1 and 1 reads 0. The [] may add an empty map
    // for a peer that has published nothing yet.
    const auto& other = board_.published_[1 - device_];
    const auto it = other.find(transfer_id);
    // Candidates go to a device once per transfer: later polls get an empty list, even if the peer
    // has published again. Not published yet looks the same.
    if (it == other.end() || board_.taken_[device_][transfer_id]) return std::vector<quic::Candidate>{};
    board_.taken_[device_][transfer_id] = true;
    return it->second;
  }

 private:
  CandidateBoard& board_;
  int device_;
  std::optional<std::string> your_ip_;
};

std::unique_ptr<quic::PunchSignals> CandidateBoard::side(int device, std::optional<std::string> your_ip) {
  return std::make_unique<Side>(*this, device, std::move(your_ip));
}

std::optional<std::vector<quic::Candidate>> CandidateBoard::published(int device) const {
  std::lock_guard lk(m_);
  const auto d = published_.find(device);
  // A poll by the other device can have made an empty entry here, so finding the device is not
  // enough: begin() needs a published transfer.
  if (d == published_.end() || d->second.empty()) return std::nullopt;
  return d->second.begin()->second;
}

Result<std::unique_ptr<DatagramSocket>> LoopbackRouteNetwork::bind_any() {
  // Port 0 lets the kernel choose a free port, so several sockets can be open at once.
  return platform::linux_udp_bind({"127.0.0.1", 0});
}

Result<std::optional<UdpAddress>> LoopbackRouteNetwork::resolve(const std::string& host, std::uint16_t port) {
  UdpAddress a{host, port};
  // A host that does not convert to an address is a successful empty result, not an error, and no
  // name lookup is made.
  if (!ip_sockaddr_of(a)) return std::optional<UdpAddress>{};
  return std::optional<UdpAddress>(a);
}

// Stays outside the unnamed namespace because MemoryRelay befriends
// kst::test::MemoryRelayTransport; inside it, this would be another class without access to the
// private store.
class MemoryRelayTransport final : public quic::ChunkTransport {
 public:
  explicit MemoryRelayTransport(MemoryRelay& relay) : relay_(relay) {}
  Status send_chunk(std::uint64_t seq, bool, ByteView sealed) override {
    // The limit is 4 MiB: 4,194,304 bytes pass and one more fails, before anything is stored.
    if (sealed.size() > 4'194'304) return core_error(CoreError::plain(CoreErrorCode::kTransferTooLarge));
    std::lock_guard lk(relay_.m_);
    // Sending a number again replaces its chunk, so uploaded() counts distinct numbers, not sends.
    relay_.chunks_[seq] = Bytes(sealed.begin(), sealed.end());
    return {};
  }
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    std::lock_guard lk(relay_.m_);
    const auto it = relay_.chunks_.find(expected);
    if (it == relay_.chunks_.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(it->second);
  }
  Status finish() override {
    std::lock_guard lk(relay_.m_);
    relay_.complete_ = true;
    return {};
  }
  Status acknowledge() override { return {}; }
  std::uint64_t resume_from(std::uint64_t sent) const override { return sent; }

 private:
  MemoryRelay& relay_;
};

namespace {

class MemoryRelayRung final : public quic::RungConnector {
 public:
  explicit MemoryRelayRung(MemoryRelay& relay) : relay_(relay) {}
  quic::TransportRung rung() const override { return quic::TransportRung::kRelay; }
  Result<std::unique_ptr<quic::ChunkTransport>> connect() override {
    return std::unique_ptr<quic::ChunkTransport>(std::make_unique<MemoryRelayTransport>(relay_));
  }

 private:
  MemoryRelay& relay_;
};

}  // namespace

std::unique_ptr<quic::RungConnector> MemoryRelay::rung() { return std::make_unique<MemoryRelayRung>(*this); }

bool MemoryRelay::complete() const {
  std::lock_guard lk(m_);
  return complete_;
}

std::size_t MemoryRelay::uploaded() const {
  std::lock_guard lk(m_);
  return chunks_.size();
}

std::string test_helper_ticket() {
  Bytes t(40);
  // The 40 bytes run from 0xa0 to 0xc7, so the sum never overflows a byte.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(0xa0 + i);
  return base64_encode(t);
}

}  // namespace kst::test
