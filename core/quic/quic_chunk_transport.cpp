#include "core/quic/quic_chunk_transport.hpp"

#include "core/error/core_error.hpp"
#include "core/filesend/transfer_frames.hpp"

namespace kst::quic {
namespace {

class QuicChunkTransport final : public ChunkTransport {
 public:
  explicit QuicChunkTransport(QuicTransport t) : t_(std::move(t)) {}

  Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) override {
    sent_any_ = true;
    return filesend::quic_chunk_send(t_.stream(), seq, last, sealed);
  }

  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    KST_TRY(Bytes sealed, filesend::quic_chunk_recv(t_.stream(), expected));
    return std::optional<Bytes>(std::move(sealed));
  }

  Status finish() override {
    // A sender that accepted the connection (the helper's responder) gets no acknowledgement
    // frame, but dropping the connection now would lose what is still in flight: wait until the
    // peer took every byte, or said "complete" because it has the whole file.
    if (t_.accepted) return sent_any_ ? taken_or_complete() : Status{};
    KST_TRY(const Bytes body, filesend::quic_frame_read(t_.stream()));
    if (!filesend::quic_body_is_ack(body))
      return core_error(CoreError::transport("quic: expected the acknowledgement frame"));
    t_.connection->close(kCompleteReason);
    return {};
  }

  Status acknowledge() override {
    if (!t_.accepted) {
      // A receiver that opened the connection has the whole file: tell the sender so.
      t_.connection->close(kCompleteReason);
      return {};
    }
    const std::uint8_t ack = filesend::kAckBodyType;
    KST_TRY_STATUS(filesend::quic_frame_write(t_.stream(), ByteView(&ack, 1)));
    // The opener closes once it read the acknowledgement; until then the frame must not be lost
    // with a connection dropped early, so wait for the peer to take it.
    return taken_or_complete();
  }

 private:
  Status taken_or_complete() {
    auto taken = t_.connection->finish();
    if (!taken.ok() && t_.connection->peer_close_reason() == kCompleteReason) return {};
    return taken;
  }

  QuicTransport t_;
  bool sent_any_ = false;
};

}  // namespace

std::unique_ptr<ChunkTransport> quic_chunk_transport(QuicTransport transport) {
  return std::make_unique<QuicChunkTransport>(std::move(transport));
}

}  // namespace kst::quic
