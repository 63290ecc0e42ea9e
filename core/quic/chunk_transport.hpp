#pragma once
// The data path of an internet transfer as the engine sees it, and the routes ("rungs") that open
// it. A ladder tries its rungs from the most direct to the one that always works and hands the
// engine the first transport that connects. The relay rung lives with the server client: the
// ladder only sees it as one more RungConnector.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"

namespace kst::quic {

enum class TransportRung : std::uint8_t { kLan = 0, kPunch = 1, kHelper = 2, kRelay = 3 };
// The value a used-rung cell holds while no rung connected.
inline constexpr std::uint8_t kNoRung = 255;

// "Lan", "Punch", "Helper", "Relay".
std::string_view transport_rung_name(TransportRung r);

class ChunkTransport {
 public:
  virtual ~ChunkTransport() = default;
  // TransferTooLarge above 4 MiB, before anything is sent.
  virtual Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) = 0;
  // The sealed bytes of chunk `expected`; nullopt only from a relay whose chunk is not there yet.
  virtual Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) = 0;
  // The sender's closing step after its last chunk.
  virtual Status finish() = 0;
  // The receiver's closing step once it has the last chunk.
  virtual Status acknowledge() = 0;
  // Where a resume over the relay has to start once `sent` chunks went out here: the first chunk
  // this route cannot prove the receiver holds or can still fetch. Without any word from the
  // receiver nothing is proven.
  virtual std::uint64_t resume_from(std::uint64_t sent) const {
    (void)sent;
    return 0;
  }
  // The program's counters, for what the route learns at its end; none: not counted.
  void count_into(ReliabilityCounters* counters) { reliability_ = counters; }

 protected:
  ReliabilityCounters* reliability_ = nullptr;
};

class RungConnector {
 public:
  virtual ~RungConnector() = default;
  virtual TransportRung rung() const = 0;
  // Opens the route; called at most once. A failing rung closes what it opened first.
  virtual Result<std::unique_ptr<ChunkTransport>> connect() = 0;
};

struct ConnectedRung {
  std::unique_ptr<ChunkTransport> transport;
  TransportRung rung = TransportRung::kRelay;
};

// Tries the connectors in order; the first transport that connects wins and the rest are dropped
// untried. Every failure replaces the one before, so a ladder where all fail gives the last
// rung's error; an empty ladder gives Transport "no connectors". A rung that ends as Cancelled (the
// transfer's stop) ends the ladder with it: no further rung is tried.
// Each rung that failed raises xfer_rung_fallbacks, the winner xfer_rung_lan, _punch or _relay
// (the helper none).
Result<ConnectedRung> rung_connectors_try(std::vector<std::unique_ptr<RungConnector>> connectors,
                                          ReliabilityCounters* reliability = nullptr);

// The send side's ladder: rung_connectors_try, then the line "filesend send rung: <name>" and the
// rung's number in `rung_used` (left at kNoRung when every rung failed, without a line).
Result<std::unique_ptr<ChunkTransport>> try_send_rungs(std::vector<std::unique_ptr<RungConnector>> connectors,
                                                       std::atomic<std::uint8_t>& rung_used,
                                                       ReliabilityCounters* reliability = nullptr);

}  // namespace kst::quic
