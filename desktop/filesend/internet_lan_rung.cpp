#include "desktop/filesend/internet_lan_rung.hpp"

#include "core/error/core_error.hpp"
#include "core/filesend/transfer_frames.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kq = ::kst::quic;

class LanChunkTransport final : public kq::ChunkTransport {
 public:
  explicit LanChunkTransport(std::unique_ptr<platform::TcpStream> s) : s_(std::move(s)) {}
  Status send_chunk(std::uint64_t seq, bool last, ByteView sealed) override {
    return ::kst::filesend::lan_chunk_send(*s_, seq, last, sealed);
  }
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    KST_TRY(Bytes sealed, ::kst::filesend::lan_chunk_recv(*s_, expected));
    return std::optional<Bytes>(std::move(sealed));
  }
  Status finish() override { return {}; }
  Status acknowledge() override { return {}; }

 private:
  std::unique_ptr<platform::TcpStream> s_;
};

class LanSendRung final : public kq::RungConnector {
 public:
  LanSendRung(platform::TcpNetwork& n, platform::MdnsResponder& r, std::vector<LanRungCandidate> c,
              const crypto::Key32& secret)
      : network_(n), responder_(r), candidates_(std::move(c)), secret_(secret) {}
  kq::TransportRung rung() const override { return kq::TransportRung::kLan; }
  Result<std::unique_ptr<kq::ChunkTransport>> connect() override {
    KST_TRY(auto stream, filesend_lan_connect(network_, responder_, candidates_, crypto::key_view(secret_)));
    return lan_chunk_transport(std::move(stream));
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
    auto stream = filesend_lan_receive_listen(network_, responder_, fingerprint_, crypto::key_view(secret_), keys_);
    if (!stream) return core_error(CoreError::transport("no lan peer"));
    return lan_chunk_transport(std::move(stream));
  }

 private:
  platform::TcpNetwork& network_;
  platform::MdnsResponder& responder_;
  std::string fingerprint_;
  crypto::Key32 secret_;
  std::vector<crypto::Bytes32> keys_;
};

}  // namespace

std::unique_ptr<kq::ChunkTransport> lan_chunk_transport(std::unique_ptr<platform::TcpStream> stream) {
  return std::make_unique<LanChunkTransport>(std::move(stream));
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
