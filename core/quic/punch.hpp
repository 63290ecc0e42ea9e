#pragma once
// The punch rung: each device publishes its addresses as candidates through the server, takes the
// other side's list, sends small probes to every address so that both NATs open a mapping for the
// pair, and runs QUIC over that same socket — the sender as client, the receiver as server.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/datagram_socket.hpp"
#include "core/base/result.hpp"
#include "core/base/stop_token.hpp"
#include "core/crypto/key.hpp"
#include "core/json/codec_fwd.hpp"
#include "core/quic/chunk_transport.hpp"
#include "core/quic/quic_settings.hpp"
#include "core/quic/route_network.hpp"

namespace kst::quic {

enum class CandidateKind : std::uint8_t { kHost = 0, kSrflx = 1 };

struct Candidate {
  CandidateKind kind = CandidateKind::kHost;
  std::string ip;  // without brackets and without a port
  std::uint16_t port = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

json::EnumSpec kst_enum(const CandidateKind*);

json::RecordSpec kst_record(const Candidate*);

// The body of a "candidates" message the server delivers to the other device.
struct CandidatesMessage {
  std::string transfer_id;
  std::vector<Candidate> candidates;
  friend bool operator==(const CandidatesMessage&, const CandidatesMessage&) = default;
};

json::RecordSpec kst_record(const CandidatesMessage*);

// The server side of punching (the program's form goes through the shared server link).
class PunchSignals {
 public:
  virtual ~PunchSignals() = default;
  // The address the server last saw this device's requests come from, if it said.
  virtual Result<std::optional<std::string>> poll_public_ip() = 0;
  virtual Status publish_candidates(const std::string& transfer_id, const std::vector<Candidate>& candidates) = 0;
  // The other side's candidates received so far for this transfer; empty while none came.
  virtual Result<std::vector<Candidate>> poll_candidates(const std::string& transfer_id) = 0;
};

enum class QuicRole : std::uint8_t { kConnect = 0, kAccept = 1 };

struct PunchConnector {
  std::string transfer_id;
  std::chrono::milliseconds candidate_wait{8000};
  std::chrono::milliseconds probe_interval{200};
  std::uint32_t probe_rounds = 10;
  crypto::Key32 own_secret;
  crypto::Bytes32 peer_public{};
  QuicRole role = QuicRole::kConnect;
  QuicSettings quic;
  const StopToken* stop = nullptr;  // the transfer's: ends the wait for candidates and the probes as Cancelled
};

// The server-reflexive candidate first (when the server reported an address), then one host
// candidate per local address, all on port `port`.
std::vector<Candidate> punch_candidates_build(std::uint16_t port, const std::optional<std::string>& your_ip,
                                              const std::vector<std::string>& local);
// `rounds` rounds of one zero byte to each address, `interval` apart; send failures are ignored.
// Cancelled when `stop` ends them, in a pause or before a round.
Status punch_send_rounds(DatagramSocket& socket, const std::vector<UdpAddress>& to, std::uint32_t rounds,
                         std::chrono::milliseconds interval, const StopToken* stop);
// The rung. Transport "punch: no peer candidates before timeout" when the other side published
// nothing within the candidate wait; "punch: peer candidates had no parseable address"; Cancelled
// when the stop came during that wait or the probes; an accepting side that sees another key than peer_public
// gets AuthFailed.
Result<std::unique_ptr<ChunkTransport>> filesend_punch(const PunchConnector& c, PunchSignals& signals,
                                                       RouteNetwork& net);

// The punch rung as the send ladder's connector; `signals` and `net` outlive it.
std::unique_ptr<RungConnector> punch_rung_connector(PunchConnector c, PunchSignals& signals, RouteNetwork& net);

// The QUIC step both rungs end with, on the socket the probes went out of.
Result<std::unique_ptr<ChunkTransport>> quic_on_probed_socket(std::unique_ptr<DatagramSocket> socket, QuicRole role,
                                                              const UdpAddress& peer, crypto::KeyView own_secret,
                                                              const crypto::Bytes32& peer_public,
                                                              const QuicSettings& settings);

}  // namespace kst::quic
