#pragma once
// The account server's calls of a file transfer between accounts: offers and answers, the
// device's mailbox, connection candidates, helper tickets and chunks carried by the server's relay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"

namespace kst::account {

inline constexpr std::size_t kRelayChunkMax = 4'194'304;

struct SealedManifestEntry {
  std::string device_id;
  std::string sealed_manifest;
};

enum class CandidateKind : std::uint8_t { kHost, kSrflx };

struct Candidate {
  CandidateKind kind = CandidateKind::kHost;
  std::string ip;
  std::uint16_t port = 0;
};

// The offer itself; the body's keys go out sorted.
struct OfferSend {
  std::string to_email;
  std::vector<SealedManifestEntry> manifests;
  std::string sealed_manifest;
  std::uint64_t size = 0;
  std::string transfer_id;
};

Status api_offer_send(const ApiClient& client, std::string_view token, const OfferSend& offer);
Status api_offer_respond(const ApiClient& client, std::string_view token, std::string_view transfer_id, bool accept);
// A transfer the server no longer knows (404) counts as cancelled.
Status api_transfer_cancel(const ApiClient& client, std::string_view token, std::string_view transfer_id);
// None when the server has no helper for this transfer.
Result<std::optional<HelperTicketResp>> api_helper_ticket(const ApiClient& client, std::string_view token,
                                                          std::string_view transfer_id);
Status api_signal_candidates(const ApiClient& client, std::string_view token, std::string_view transfer_id,
                             const std::vector<Candidate>& candidates);
Result<PollResponse> api_poll(const ApiClient& client, std::string_view token);

// One relayed transfer: the client's base and agent plus the device token and the transfer id.
struct RelayTransport {
  ApiClient client;
  std::string token;
  std::string transfer_id;
  std::optional<std::uint64_t> highest_put;
  std::optional<std::uint64_t> highest_got;
};

enum class RelayGetKind : std::uint8_t { kChunk, kNotFound, kDone };

struct RelayGetOutcome {
  RelayGetKind kind = RelayGetKind::kNotFound;
  Bytes chunk;  // kChunk only
};

// The relay's failure rule: 404 TransferNotFound, 413 TransferTooLarge, 429 QuotaExceeded, 507
// RelayFull, anything else Transport with the server's text.
Error relay_http_error(const ApiExchange& exchange);

Status api_relay_put(RelayTransport& relay, std::uint64_t seq, ByteView chunk);
Result<RelayGetOutcome> api_relay_get(RelayTransport& relay, std::uint64_t seq);
Status api_transfer_complete(RelayTransport& relay);

}  // namespace kst::account
