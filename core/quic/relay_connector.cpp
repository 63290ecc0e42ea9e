/*
 * Adapts the account server's relay calls to the ChunkTransport and RungConnector interfaces. The
 * connector holds the client, token and transfer id until connect() moves them into a transport,
 * which then makes one relay request per chunk sent or fetched.
 */
#include "core/quic/relay_connector.hpp"

#include "core/account/transfer_endpoints.hpp"
#include "core/error/core_error.hpp"

namespace kst::quic {
namespace {

class RelayChunkTransport final : public ChunkTransport {
 public:
  explicit RelayChunkTransport(account::RelayTransport relay) : relay_(std::move(relay)) {}

  Status send_chunk(std::uint64_t seq, bool, ByteView sealed) override {
    // The last flag is not sent: the receiver tells the last chunk by its seal.
    return account::api_relay_put(relay_, seq, sealed);
  }
  // Returns the chunk, an empty optional when the relay does not have it yet, or an error. No
  // position is kept here: after an empty answer for chunk 5 the caller asks for 5 again.
  Result<std::optional<Bytes>> recv_chunk(std::uint64_t expected) override {
    KST_TRY(account::RelayGetOutcome got, account::api_relay_get(relay_, expected));
    switch (got.kind) {
      case account::RelayGetKind::kChunk:
        return std::optional<Bytes>(std::move(got.chunk));
      case account::RelayGetKind::kNotFound:
        return std::optional<Bytes>();
      case account::RelayGetKind::kDone:
        // The caller still expected a chunk, so "done" at this point means the stream was cut
        // short and leads to the truncation error below.
        break;
    }
    return core_error(CoreError::plain(CoreErrorCode::kTransferTruncated));
  }
  // The sender's end of the transfer is a call to the server, which marks the transfer complete.
  Status finish() override { return account::api_transfer_complete(relay_); }
  // Nothing is sent to the relay for an acknowledgement, so this succeeds at once.
  Status acknowledge() override { return {}; }
  // Every chunk the relay stored waits there for the receiver.
  std::uint64_t resume_from(std::uint64_t sent) const override { return sent; }

 private:
  account::RelayTransport relay_;
};

class RelayRungConnector final : public RungConnector {
 public:
  RelayRungConnector(account::ApiClient client, std::string token, std::string transfer_id)
      : client_(std::move(client)), token_(std::move(token)), transfer_id_(std::move(transfer_id)) {}
  TransportRung rung() const override { return TransportRung::kRelay; }
  // Makes no request, so it cannot fail by itself. The members are moved out, which means one
  // connector serves a single connect() call.
  Result<std::unique_ptr<ChunkTransport>> connect() override {
    return relay_transport_new(std::move(client_), std::move(token_), std::move(transfer_id_));
  }

 private:
  account::ApiClient client_;
  std::string token_;
  std::string transfer_id_;
};

}  // namespace

std::unique_ptr<ChunkTransport> relay_transport_new(account::ApiClient client, std::string token,
                                                    std::string transfer_id) {
  return std::make_unique<RelayChunkTransport>(
      account::RelayTransport{std::move(client), std::move(token), std::move(transfer_id), std::nullopt, std::nullopt});
}

std::unique_ptr<RungConnector> relay_rung_connector(account::ApiClient client, std::string token,
                                                    std::string transfer_id) {
  return std::make_unique<RelayRungConnector>(std::move(client), std::move(token), std::move(transfer_id));
}

}  // namespace kst::quic
