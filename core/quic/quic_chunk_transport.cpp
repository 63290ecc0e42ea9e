#include "core/quic/quic_chunk_transport.hpp"

#include <algorithm>
#include <chrono>

#include "core/error/core_error.hpp"
#include "core/filesend/handshake.hpp"
#include "core/filesend/transfer_frames.hpp"

namespace kst::quic {
namespace {

class QuicChunkTransport final : public ChunkTransport {
 public:
  explicit QuicChunkTransport(QuicTransport t)
      : t_(std::move(t)), receipts_(t_.peer_version >= filesend::kReceiptsVersion) {}
  // However the transfer ended, a connection its idle time-out closed is counted once.
  ~QuicChunkTransport() override {
    if (t_.connection && t_.connection->path_report().idle_closed)
      reliability_add(reliability_, Reliability::kQuicIdleTimeouts);
  }
  QuicChunkTransport(const QuicChunkTransport&) = delete;
  QuicChunkTransport& operator=(const QuicChunkTransport&) = delete;

  // Between devices that speak receipts the receiver confirms the chunks it wrote before it asks
  // for the next, and the sender reads that word after each chunk past the first: it stays at most
  // one chunk ahead of what it knows arrived, which is where a resume over the relay starts.
  Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) override {
    sent_any_ = true;
    KST_TRY_STATUS(filesend::quic_chunk_send(t_.stream(), seq, last, sealed));
    if (!receipts_ || seq == 0) return {};
    while (confirmed_ < seq) {
      auto read = filesend::quic_frame_read(t_.stream());
      // A receiver that opened the connection closes it "complete" once it has the whole file,
      // which may overtake its last confirmation.
      if (!read.ok() && t_.connection->peer_close_reason() == kCompleteReason && last) {
        confirmed_ = seq + 1;
        return {};
      }
      KST_TRY(const Bytes body, std::move(read));
      KST_TRY(const filesend::TransferReceipt r, filesend::receipt_body_decode(body, "quic"));
      if (r.complete) return core_error(CoreError::lan_protocol("quic acknowledgement before the last chunk"));
      confirmed_ = std::max(confirmed_, r.have);
    }
    return {};
  }

  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    if (receipts_ && expected > 0)
      KST_TRY_STATUS(filesend::quic_frame_write(
          t_.stream(), filesend::receipt_body_encode(filesend::TransferReceipt{false, expected})));
    KST_TRY(Bytes sealed, filesend::quic_chunk_recv(t_.stream(), expected));
    return std::optional<Bytes>(std::move(sealed));
  }

  std::uint64_t resume_from(std::uint64_t sent) const override { return receipts_ ? std::min(sent, confirmed_) : 0; }

  Status finish() override {
    const QuicSettings& limits = t_.connection->settings();
    // A sender that accepted the connection (the helper's responder) gets no acknowledgement
    // frame, but dropping the connection now would lose what is still in flight: wait, within the
    // limit, until the peer took every byte, or said "complete" because it has the whole file.
    if (t_.accepted) {
      Status taken = sent_any_ ? taken_or_complete(limits.ack_limit) : Status{};
      if (taken.ok()) count_acknowledged();
      return taken;
    }
    // This side ends first, so the peer sees the end of the stream; then the acknowledgement,
    // within the limit, and whatever came the connection closes "complete".
    const auto deadline = std::chrono::steady_clock::now() + limits.ack_limit;
    Status outcome = t_.connection->finish(limits.ack_limit);
    if (outcome.ok()) {
      t_.connection->set_read_deadline(deadline);
      auto body = filesend::quic_frame_read(t_.stream());
      t_.connection->set_read_deadline(std::nullopt);
      if (body.ok())
        outcome = filesend::quic_body_is_ack(*body)
                      ? Status{}
                      : core_error(CoreError::transport("quic completion frame was not an ack"));
      else if (std::chrono::steady_clock::now() >= deadline)
        outcome = core_error(CoreError::transport("quic completion not acknowledged"));
      else
        outcome = std::move(body).error();
    } else if (std::chrono::steady_clock::now() >= deadline) {
      outcome = core_error(CoreError::transport("quic completion not acknowledged"));
    }
    if (outcome.ok()) count_acknowledged();
    t_.connection->close(kCompleteReason);
    return outcome;
  }

  Status acknowledge() override {
    count_acknowledged();
    if (!t_.accepted) {
      // A receiver that opened the connection has the whole file: tell the sender so.
      t_.connection->close(kCompleteReason);
      return {};
    }
    const std::uint8_t ack = filesend::kAckBodyType;
    KST_TRY_STATUS(filesend::quic_frame_write(t_.stream(), ByteView(&ack, 1)));
    // The opener closes once it read the acknowledgement; until then the frame must not be lost
    // with a connection dropped early, so wait (within the limit) for the peer to take it. The
    // file is whole here whatever ends the wait.
    (void)taken_or_complete(t_.connection->settings().ack_close_limit);
    return {};
  }

 private:
  // The round trip and the lost packets of a transfer both ends saw through.
  void count_acknowledged() {
    if (!reliability_) return;
    const QuicConnection::PathReport report = t_.connection->path_report();
    const auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(report.rtt);
    reliability_->set(Reliability::kQuicRttMsLast, static_cast<std::uint64_t>(rtt.count()));
    reliability_->add(Reliability::kQuicLostPacketsTotal, report.lost_packets);
  }

  Status taken_or_complete(std::chrono::milliseconds limit) {
    auto taken = t_.connection->finish(limit);
    if (!taken.ok() && t_.connection->peer_close_reason() == kCompleteReason) return {};
    return taken;
  }

  QuicTransport t_;
  const bool receipts_;
  std::uint64_t confirmed_ = 0;
  bool sent_any_ = false;
};

}  // namespace

std::unique_ptr<ChunkTransport> quic_chunk_transport(QuicTransport transport) {
  return std::make_unique<QuicChunkTransport>(std::move(transport));
}

}  // namespace kst::quic
