#pragma once
// The file-send engine's one link to the account server's mailbox. One poll returns every waiting
// message of this device, while several parties wait for different kinds at once (the desktop's
// offer poll, a sender waiting for its answer, a punch waiting for candidates): whichever of them
// polls, each message is kept for the party that waits for it, so none is lost to the others.
// Every operation holds the one lock for its whole exchange, so two requests of one link are never
// in flight together.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/api_client.hpp"
#include "core/account/api_records.hpp"
#include "core/account/transfer_endpoints.hpp"

namespace kst::account {

// The kinds of message the link keeps apart; the rest go to the inbox.
inline constexpr std::string_view kCandidatesMessage = "candidates";
inline constexpr std::string_view kOfferResponseMessage = "offer_response";
inline constexpr std::string_view kTransferCancelledMessage = "transfer_cancelled";
// The newest candidate and answer messages kept after each poll; nobody may be waiting for the rest.
inline constexpr std::size_t kRoutedQueueMax = 64;

enum class OfferAnswer : std::uint8_t { kDeclined = 0, kAccepted = 1, kCancelled = 2, kNone = 255 };

// A candidate as a peer published it: kind "host" or "srflx", an IP address in text form (no
// brackets, no port) and a port; nothing when any member is missing or wrong.
std::optional<Candidate> candidate_from_json(const json::Value& v);

class FilesendServer {
 public:
  FilesendServer(ApiClient client, std::string device_token);
  FilesendServer(const FilesendServer&) = delete;
  FilesendServer& operator=(const FilesendServer&) = delete;
  ~FilesendServer();

  // The bearer token this link was made for (a changed token needs a new link).
  const std::string& device_token() const { return token_; }

  // Polls, then hands over the whole inbox (offers, cancellations, anything unrouted) and empties it.
  Result<std::vector<PolledMessage>> take_inbox();
  // Polls, then takes this transfer's answer or cancellation when one has arrived. A cancellation
  // counts only when the server names who sent it; the account that answered, when the server
  // names it, is kept.
  Result<OfferAnswer> await_answer(std::string_view transfer_id);
  // The account (as the server named it) that answered this link's offer `transfer_id`: the only
  // one that may cancel the transfer afterwards. None before an answer.
  std::optional<std::string> answered_by(std::string_view transfer_id) const;
  // Polls, then takes every candidate the peer published for this transfer; malformed ones are
  // dropped message by message.
  Result<std::vector<Candidate>> poll_candidates(std::string_view transfer_id);
  // Polls, then the address from which the server saw that poll (none when it did not say).
  Result<std::optional<std::string>> poll_public_ip();

  Status publish_candidates(std::string_view transfer_id, const std::vector<Candidate>& candidates);
  Status offer_respond(std::string_view transfer_id, bool accept);
  Status offer_send(const OfferSend& offer);
  Result<std::optional<HelperTicketResp>> helper_ticket(std::string_view transfer_id);

  // What is queued, for tests.
  std::size_t queued_candidates() const;
  std::size_t queued_answers() const;

 private:
  // Under the lock: one poll, its messages routed. A failure changes nothing.
  Status poll_locked();

  mutable std::mutex m_;
  ApiClient client_;
  std::string token_;
  std::deque<PolledMessage> inbox_;
  std::deque<PolledMessage> candidates_;
  std::deque<PolledMessage> answers_;
  std::deque<std::pair<std::string, std::string>> answered_by_;  // transfer id, account; the newest kept
  std::optional<std::string> your_ip_;
};

}  // namespace kst::account
