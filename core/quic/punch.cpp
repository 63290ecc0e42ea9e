#include "core/quic/punch.hpp"

#include "core/base/ip_sockaddr.hpp"
#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/quic/quic_chunk_transport.hpp"
#include "core/quic/quic_transport.hpp"

namespace kst::quic {
namespace {

constexpr std::chrono::milliseconds kCandidatePollPause{100};

Error punch_error(std::string text) { return core_error(CoreError::transport(std::move(text))); }

}  // namespace

std::vector<Candidate> punch_candidates_build(std::uint16_t port, const std::optional<std::string>& your_ip,
                                              const std::vector<std::string>& local) {
  std::vector<Candidate> out;
  if (your_ip) out.push_back({CandidateKind::kSrflx, *your_ip, port});
  for (const auto& ip : local) out.push_back({CandidateKind::kHost, ip, port});
  return out;
}

Status punch_send_rounds(DatagramSocket& socket, const std::vector<UdpAddress>& to, std::uint32_t rounds,
                         std::chrono::milliseconds interval, const StopToken* stop) {
  const std::uint8_t probe = 0;
  for (std::uint32_t round = 1; round <= rounds; ++round) {
    if (stop_requested(stop)) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
    for (const auto& a : to) (void)socket.send_to(a, ByteView(&probe, 1));
    if (round < rounds && interval.count() > 0 && !stop_wait_for(stop, interval))
      return core_error(CoreError::plain(CoreErrorCode::kCancelled));
  }
  return {};
}

Result<std::unique_ptr<ChunkTransport>> quic_on_probed_socket(std::unique_ptr<DatagramSocket> socket, QuicRole role,
                                                              const UdpAddress& peer, crypto::KeyView own_secret,
                                                              const crypto::Bytes32& peer_public,
                                                              const QuicSettings& settings) {
  if (role == QuicRole::kConnect) {
    KST_TRY(QuicTransport t, quic_connect_blocking(std::move(socket), peer, own_secret, peer_public, settings));
    return quic_chunk_transport(std::move(t));
  }
  KST_TRY(AcceptedQuic a, quic_accept_blocking(std::move(socket), own_secret, settings));
  // Whoever reached the socket first and proved a key is not necessarily the device expected.
  if (a.initiator_public != peer_public) return core_error(CoreError::plain(CoreErrorCode::kAuthFailed));
  return quic_chunk_transport(std::move(a.transport));
}

Result<std::unique_ptr<ChunkTransport>> filesend_punch(const PunchConnector& c, PunchSignals& signals,
                                                       RouteNetwork& net) {
  KST_TRY(auto socket, net.bind_any());
  KST_TRY(const UdpAddress local, socket->local_address());
  KST_TRY(const std::optional<std::string> your_ip, signals.poll_public_ip());
  std::vector<std::string> host;
  if (auto a = net.default_route_address()) host.push_back(std::move(*a));
  KST_TRY_STATUS(signals.publish_candidates(c.transfer_id, punch_candidates_build(local.port, your_ip, host)));

  const auto deadline = std::chrono::steady_clock::now() + c.candidate_wait;
  for (;;) {
    if (stop_requested(c.stop)) return core_error(CoreError::plain(CoreErrorCode::kCancelled));
    KST_TRY(const std::vector<Candidate> theirs, signals.poll_candidates(c.transfer_id));
    if (!theirs.empty()) {
      std::vector<UdpAddress> to;
      for (const auto& cand : theirs) {
        UdpAddress a{cand.ip, cand.port};
        if (ip_sockaddr_of(a)) to.push_back(std::move(a));
      }
      if (to.empty()) return punch_error("punch: peer candidates had no parseable address");
      KST_TRY_STATUS(punch_send_rounds(*socket, to, c.probe_rounds, c.probe_interval, c.stop));
      return quic_on_probed_socket(std::move(socket), c.role, to.front(), crypto::key_view(c.own_secret), c.peer_public,
                                   c.quic);
    }
    if (std::chrono::steady_clock::now() >= deadline) return punch_error("punch: no peer candidates before timeout");
    (void)stop_wait_for(c.stop, kCandidatePollPause);
  }
}

namespace {

class PunchRungConnector final : public RungConnector {
 public:
  PunchRungConnector(PunchConnector c, PunchSignals& signals, RouteNetwork& net)
      : c_(std::move(c)), signals_(signals), net_(net) {}
  TransportRung rung() const override { return TransportRung::kPunch; }
  Result<std::unique_ptr<ChunkTransport>> connect() override { return filesend_punch(c_, signals_, net_); }

 private:
  PunchConnector c_;
  PunchSignals& signals_;
  RouteNetwork& net_;
};

}  // namespace

std::unique_ptr<RungConnector> punch_rung_connector(PunchConnector c, PunchSignals& signals, RouteNetwork& net) {
  return std::make_unique<PunchRungConnector>(std::move(c), signals, net);
}

}  // namespace kst::quic

namespace kst::quic {

json::EnumSpec kst_enum(const CandidateKind*) { return json::enumeration("CandidateKind", "host", "srflx"); }

json::RecordSpec kst_record(const Candidate*) {
  using namespace kst::json;
  return record("Candidate", field("kind", &Candidate::kind), field("ip", &Candidate::ip),
                field("port", &Candidate::port));
}

json::RecordSpec kst_record(const CandidatesMessage*) {
  using namespace kst::json;
  return record("CandidatesMessage", field("transfer_id", &CandidatesMessage::transfer_id),
                field("candidates", &CandidatesMessage::candidates));
}

}  // namespace kst::quic
