/*
 * Fits an authenticated LAN stream to the chunk transport and rung interfaces that the route
 * ladders use. A connector's connect() obtains the stream together with the version the other side
 * named, and lan_chunk_transport settles from that version, once, whether receipts flow back. With
 * receipts the two ends work in lockstep: what recv_chunk sends is what send_chunk waits for, and
 * acknowledge() is what ends finish().
 */
#include "desktop/filesend/internet_lan_rung.hpp"

#include <algorithm>
#include <chrono>

#include "core/error/core_error.hpp"
#include "core/filesend/handshake.hpp"
#include "core/filesend/transfer_frames.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kq = ::kst::quic;

// From direct-route version 2 the receiver answers on the same stream: before it asks for chunk n it
// confirms the n chunks written, and once the whole file checked out it acknowledges. The sender
// reads a confirmation after each chunk past the first, so at most one chunk runs ahead of what it
// knows arrived, and its success waits for the acknowledgement.
class LanChunkTransport final : public kq::ChunkTransport {
 public:
  LanChunkTransport(std::unique_ptr<platform::TcpStream> s, bool confirms) : s_(std::move(s)), confirms_(confirms) {}
  // Returns once the chunk is sent and, from chunk 1 on, the chunks before it are confirmed.
  // Sending chunk 1 waits for a count of 1, which the receiver sends as it asks for chunk 1, so
  // the wait never depends on the chunk just sent having been written.
  Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) override {
    KST_TRY_STATUS(::kst::filesend::lan_chunk_send(*s_, seq, last, sealed));
    if (!confirms_ || seq == 0) return {};
    return await_confirmed(seq);
  }
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    // Asking for chunk n claims that chunks 0 to n-1 are written, so the caller must have stored
    // them before it calls. The confirmation goes out ahead of the read because the sender waits
    // for it before it sends chunk n+1.
    if (confirms_ && expected > 0)
      KST_TRY_STATUS(::kst::filesend::lan_receipt_send(*s_, ::kst::filesend::TransferReceipt{false, expected}));
    KST_TRY(Bytes sealed, ::kst::filesend::lan_chunk_recv(*s_, expected));
    return std::optional<Bytes>(std::move(sealed));
  }
  Status finish() override {
    if (!confirms_) return {};  // a receiver of version 1 says nothing
    const auto deadline = std::chrono::steady_clock::now() + kLanRungStreamTimeout;
    for (;;) {
      // Confirmations may still come before the acknowledgement; they raise confirmed_, so
      // resume_from stays right if the acknowledgement never arrives. A failed read of whatever
      // kind ends as a transport error.
      auto receipt = ::kst::filesend::lan_receipt_read(*s_);
      if (!receipt.ok()) return core_error(CoreError::transport("lan completion not acknowledged"));
      if (receipt->complete) return {};
      confirmed_ = std::max(confirmed_, receipt->have);
      // Keeps a run of confirmations without an acknowledgement from holding the loop open for
      // good.
      if (std::chrono::steady_clock::now() >= deadline)
        return core_error(CoreError::transport("lan completion not acknowledged"));
    }
  }
  Status acknowledge() override {
    if (!confirms_) return {};
    return ::kst::filesend::lan_receipt_send(*s_, ::kst::filesend::TransferReceipt{true, 0});
  }
  // With 5 chunks sent and 4 confirmed this answers 4, so chunk 4 goes again. Towards a version 1
  // receiver confirmed_ stays 0, and the file starts over from its first chunk.
  std::uint64_t resume_from(std::uint64_t sent) const override { return std::min(sent, confirmed_); }

 private:
  // Reads confirmations until the receiver has written every chunk before `seq`.
  Status await_confirmed(std::uint64_t seq) {
    while (confirmed_ < seq) {
      KST_TRY(const ::kst::filesend::TransferReceipt receipt, ::kst::filesend::lan_receipt_read(*s_));
      // Even for the last chunk the receiver confirms the earlier ones first, so an
      // acknowledgement at this point breaks the order both ends rely on.
      if (receipt.complete) return core_error(CoreError::lan_protocol("lan acknowledgement before the last chunk"));
      // The largest count wins: one receipt may cover several chunks, and a smaller count cannot
      // take back what was confirmed.
      confirmed_ = std::max(confirmed_, receipt.have);
    }
    return {};
  }

  std::unique_ptr<platform::TcpStream> s_;
  const bool confirms_;
  // How many chunks the receiver has confirmed, a count and not an index; it only grows.
  std::uint64_t confirmed_ = 0;
};

class LanSendRung final : public kq::RungConnector {
 public:
  LanSendRung(platform::TcpNetwork& n, platform::MdnsResponder& r, std::vector<LanRungCandidate> c,
              const crypto::Key32& secret)
      : network_(n), responder_(r), candidates_(std::move(c)), secret_(secret) {}
  kq::TransportRung rung() const override { return kq::TransportRung::kLan; }
  Result<std::unique_ptr<kq::ChunkTransport>> connect() override {
    // Starts at the version without receipts, which holds unless the connect call writes another.
    std::uint8_t version = 1;
    KST_TRY(auto stream, filesend_lan_connect(network_, responder_, candidates_, crypto::key_view(secret_), &version));
    return lan_chunk_transport(std::move(stream), version);
  }

 private:
  platform::TcpNetwork& network_;
  platform::MdnsResponder& responder_;
  std::vector<LanRungCandidate> candidates_;
  crypto::Key32 secret_;
};

class LanReceiveRung final : public kq::RungConnector {
 public:
  LanReceiveRung(platform::TcpNetwork& n, platform::MdnsResponder& r, std::string fp, const crypto::Key32& secret,
                 std::vector<crypto::Bytes32> keys)
      : network_(n), responder_(r), fingerprint_(std::move(fp)), secret_(secret), keys_(std::move(keys)) {}
  kq::TransportRung rung() const override { return kq::TransportRung::kLan; }
  Result<std::unique_ptr<kq::ChunkTransport>> connect() override {
    std::uint8_t version = 1;
    auto stream = filesend_lan_receive_listen(network_, responder_, fingerprint_, crypto::key_view(secret_), keys_,
                                              kLanRungAcceptWindow, &version);
    // The listener gives no reason, only a null stream, so every way of missing the sender ends as
    // this one error.
    if (!stream) return core_error(CoreError::transport("no lan peer"));
    return lan_chunk_transport(std::move(stream), version);
  }

 private:
  platform::TcpNetwork& network_;
  platform::MdnsResponder& responder_;
  std::string fingerprint_;
  crypto::Key32 secret_;
  std::vector<crypto::Bytes32> keys_;
};

}  // namespace

std::unique_ptr<kq::ChunkTransport> lan_chunk_transport(std::unique_ptr<platform::TcpStream> stream,
                                                        std::uint8_t peer_version) {
  // Below kReceiptsVersion the transport neither sends receipts nor waits for them.
  return std::make_unique<LanChunkTransport>(std::move(stream), peer_version >= ::kst::filesend::kReceiptsVersion);
}

std::unique_ptr<kq::RungConnector> lan_send_rung_connector(platform::TcpNetwork& network,
                                                           platform::MdnsResponder& responder,
                                                           std::vector<LanRungCandidate> candidates,
                                                           const crypto::Key32& own_secret) {
  return std::make_unique<LanSendRung>(network, responder, std::move(candidates), own_secret);
}

std::unique_ptr<kq::RungConnector> lan_receive_rung_connector(platform::TcpNetwork& network,
                                                              platform::MdnsResponder& responder,
                                                              std::string own_fingerprint,
                                                              const crypto::Key32& own_secret,
                                                              std::vector<crypto::Bytes32> sender_keys) {
  return std::make_unique<LanReceiveRung>(network, responder, std::move(own_fingerprint), own_secret,
                                          std::move(sender_keys));
}

}  // namespace kst::desktop::filesend
