/*
 * Serves file transfers over one polled message stream. A poll returns messages of different kinds
 * for different transfers, so poll_locked sorts them into queues, and a caller that wants one kind
 * leaves the others for later calls. The receiving methods poll first and then take from their
 * queue; the sending methods pass straight to an api call. Both hold m_ throughout, so the queues
 * stay consistent and one object has a single server call running at a time.
 */
#include "core/account/filesend_server.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "core/base/secret.hpp"

namespace kst::account {

namespace {

// A message is for a transfer when its body names that transfer id, byte for byte.
bool is_for(const PolledMessage& m, std::string_view transfer_id) {
  // A body without a "transfer_id", or with one that is not a string, belongs to no transfer.
  const json::Value* id = m.body.find("transfer_id");
  return id != nullptr && id->if_string() != nullptr && *id->if_string() == transfer_id;
}

bool ip_text(const std::string& ip) {
  // 16 bytes fit an IPv6 address, the larger of the two. inet_pton accepts numeric addresses and
  // returns 1 on success, so host names are refused.
  unsigned char out[16];
  return ::inet_pton(AF_INET, ip.c_str(), out) == 1 || ::inet_pton(AF_INET6, ip.c_str(), out) == 1;
}

void keep_newest(std::deque<PolledMessage>& q) {
  while (q.size() > kRoutedQueueMax) q.pop_front();
}

// Takes the first message of `q` that `match` picks, the others keeping their order.
template <class Match>
std::optional<PolledMessage> take_first(std::deque<PolledMessage>& q, Match match) {
  const auto it = std::find_if(q.begin(), q.end(), match);
  if (it == q.end()) return std::nullopt;
  // Moved out before the erase, which destroys the element and invalidates the iterator.
  PolledMessage m = std::move(*it);
  q.erase(it);
  return m;
}

}  // namespace

std::optional<Candidate> candidate_from_json(const json::Value& v) {
  const json::Value* kind = v.find("kind");
  const json::Value* ip = v.find("ip");
  const json::Value* port = v.find("port");
  // Settles the presence and type of the three members at once, so the dereferences below need no
  // further checks.
  if (!v.if_object() || !kind || !ip || !port || !kind->if_string() || !ip->if_string() || !port->if_number())
    return std::nullopt;
  Candidate c;
  if (*kind->if_string() == "host")
    c.kind = CandidateKind::kHost;
  else if (*kind->if_string() == "srflx")
    c.kind = CandidateKind::kSrflx;
  else
    return std::nullopt;
  std::uint64_t n = 0;
  // The bound comes before the narrowing cast: 65535 is kept, while 65536 would otherwise wrap to
  // 0.
  if (!port->if_number()->get_u64(n) || n > 65535 || !ip_text(*ip->if_string())) return std::nullopt;
  c.ip = *ip->if_string();
  c.port = static_cast<std::uint16_t>(n);
  return c;
}

FilesendServer::FilesendServer(ApiClient client, std::string device_token)
    : client_(std::move(client)), token_(std::move(device_token)) {}

// Overwrites the token before the string releases its memory.
FilesendServer::~FilesendServer() { secure_wipe(token_); }

// The caller must hold m_, as this takes no lock itself. A failed poll returns before the queues
// or your_ip_ change.
Status FilesendServer::poll_locked() {
  auto polled = api_poll(client_, token_);
  if (!polled.ok()) return std::move(polled).error();
  // Replaced on each successful poll, so an answer without an address clears the earlier one.
  your_ip_ = std::move(polled->your_ip);
  for (PolledMessage& m : polled->messages) {
    if (m.type == kCandidatesMessage)
      candidates_.push_back(std::move(m));
    else if (m.type == kOfferResponseMessage)
      answers_.push_back(std::move(m));
    else
      inbox_.push_back(std::move(m));
  }
  // Trimmed after the whole batch is sorted. New messages join at the back, so the oldest are the
  // ones dropped.
  keep_newest(candidates_);
  keep_newest(answers_);
  return {};
}

Result<std::vector<PolledMessage>> FilesendServer::take_inbox() {
  std::lock_guard g(m_);
  KST_TRY_STATUS(poll_locked());
  // Messages that earlier polls left in the inbox come first, followed by those just fetched.
  std::vector<PolledMessage> out(std::make_move_iterator(inbox_.begin()), std::make_move_iterator(inbox_.end()));
  inbox_.clear();
  return out;
}

// Despite its name it does not wait: it polls once and returns kNone when nothing has come, so the
// caller repeats the call. An answer is looked for before a cancellation and wins when both are
// queued.
Result<OfferAnswer> FilesendServer::await_answer(std::string_view transfer_id) {
  std::lock_guard g(m_);
  KST_TRY_STATUS(poll_locked());
  if (auto answer = take_first(answers_, [&](const PolledMessage& m) { return is_for(m, transfer_id); })) {
    // Taking the answer removes it from the queue, so its sender is noted here for answered_by.
    if (answer->from_account) {
      answered_by_.emplace_back(std::string(transfer_id), *answer->from_account);
      while (answered_by_.size() > kRoutedQueueMax) answered_by_.pop_front();
    }
    // Only the JSON value true accepts: a missing or non-boolean member declines.
    const json::Value* accept = answer->body.find("accept");
    const bool yes = accept != nullptr && accept->if_bool() != nullptr && *accept->if_bool();
    return yes ? OfferAnswer::kAccepted : OfferAnswer::kDeclined;
  }
  // A cancellation is the peer's only when the server names who sent it (as for a receive).
  if (take_first(inbox_, [&](const PolledMessage& m) {
        // The match is removed from the inbox, so take_inbox will not deliver it again. A
        // cancellation without a sender stays there.
        return m.type == kTransferCancelledMessage && m.from_account.has_value() && is_for(m, transfer_id);
      }))
    return OfferAnswer::kCancelled;
  return OfferAnswer::kNone;
}

std::optional<std::string> FilesendServer::answered_by(std::string_view transfer_id) const {
  std::lock_guard g(m_);
  // Searches from the newest entry, so a transfer answered twice gives the later sender.
  for (auto it = answered_by_.rbegin(); it != answered_by_.rend(); ++it)
    if (it->first == transfer_id) return it->second;
  return std::nullopt;
}

Result<std::vector<Candidate>> FilesendServer::poll_candidates(std::string_view transfer_id) {
  std::lock_guard g(m_);
  KST_TRY_STATUS(poll_locked());
  std::vector<Candidate> out;
  std::deque<PolledMessage> others;
  for (PolledMessage& m : candidates_) {
    if (!is_for(m, transfer_id)) {
      others.push_back(std::move(m));
      continue;
    }
    const json::Value* list = m.body.find("candidates");
    // The message is for this transfer but holds no list, so it is dropped rather than queued
    // again.
    if (list == nullptr || list->if_array() == nullptr) continue;
    std::vector<Candidate> these;
    for (const json::Value& v : *list->if_array()) {
      auto c = candidate_from_json(v);
      if (!c) {
        // One unreadable candidate discards its whole message, but not the others: with a good
        // message of three and a second with one bad entry, the result is three.
        these.clear();
        break;
      }
      these.push_back(std::move(*c));
    }
    out.insert(out.end(), these.begin(), these.end());
  }
  // Puts back just the messages for other transfers, in their old order; those for this transfer
  // are used up.
  candidates_ = std::move(others);
  return out;
}

Result<std::optional<std::string>> FilesendServer::poll_public_ip() {
  std::lock_guard g(m_);
  KST_TRY_STATUS(poll_locked());
  return your_ip_;
}

Status FilesendServer::publish_candidates(std::string_view transfer_id, const std::vector<Candidate>& candidates) {
  // The lock is held during the network call, so other methods of this object wait until it ends.
  std::lock_guard g(m_);
  return api_signal_candidates(client_, token_, transfer_id, candidates);
}

Status FilesendServer::offer_respond(std::string_view transfer_id, bool accept) {
  std::lock_guard g(m_);
  return api_offer_respond(client_, token_, transfer_id, accept);
}

Status FilesendServer::offer_send(const OfferSend& offer) {
  std::lock_guard g(m_);
  return api_offer_send(client_, token_, offer);
}

Result<std::optional<HelperTicketResp>> FilesendServer::helper_ticket(std::string_view transfer_id) {
  std::lock_guard g(m_);
  return api_helper_ticket(client_, token_, transfer_id);
}

// Does not poll, so the count is what earlier calls left in the queue.
std::size_t FilesendServer::queued_candidates() const {
  std::lock_guard g(m_);
  return candidates_.size();
}
std::size_t FilesendServer::queued_answers() const {
  std::lock_guard g(m_);
  return answers_.size();
}
}  // namespace kst::account
