/*
 * Turns the server's inbox into received files, pending offers and changed transfer rows. A cycle
 * splits the inbox into offers and cancel events, applies the events first, then drops an offer,
 * hands it to the receive hook or parks it in PendingOffers, where it waits for offer_answer.
 * PendingOffers guards its entries with one lock and hands out copies, so no caller keeps a
 * reference into the list and an entry may vanish between two calls. The delay and reachability
 * helpers pace repeated polls and keep a long outage from filling the log.
 */
#include "desktop/filesend/offer_poll.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "core/account/account_endpoints.hpp"
#include "core/base/ascii.hpp"
#include "core/filesend/identity.hpp"
#include "core/filesend/sealed_manifest.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "desktop/contacts/contact_records.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kq = ::kst::quic;
namespace ka = ::kst::account;
namespace state = transfers::state;

// Cancel events kept from one inbox, the newest ones: of 70, the first 6 are discarded before any
// is applied.
constexpr std::size_t kEventsKept = 64;

// Account ids (as the server writes them on messages) of the accepted contacts whose address is
// trusted; empty when the list cannot be read, so nobody is trusted on a guess.
std::map<std::string, std::string> trusted_accounts(const InternetHost& host, const InternetLink& link,
                                                    const std::vector<std::string>& trusted) {
  // Keyed by the account id in decimal, since messages carry the account as text: account 42 is
  // found under "42". Addresses are compared without regard to ASCII case, and the value is the
  // contact list's own spelling.
  std::map<std::string, std::string> out;
  if (trusted.empty()) return out;
  auto text = ka::api_contact_list_text(host.client(link.api_base), link.token);
  if (!text.ok()) return out;
  auto list = contacts::contact_list_wire_deserialize(*text);
  if (!list.ok()) return out;
  for (const auto& c : list->contacts)
    for (const auto& t : trusted)
      if (ascii_iequals(c.email, t)) out.emplace(std::to_string(c.account_id), c.email);
  return out;
}

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale and
// UTF-8 text stays intact.
std::string offer_ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// The base doubles with each failure up to the maximum; from the seventh on the maximum is taken
// without shifting, so a large count cannot overflow the shift. The clock's sub-second part then
// spreads the delay from 90% to just under 110% of the base, so that devices do not poll in step.
// With a base of 10,000 the spread is 2,000, and 123,456,789 ns gives 9,000 + 789 = 9,789 ms. The
// lower bound of 1 on the spread keeps the modulo from dividing by zero.
std::int64_t poll_delay_ms(std::uint32_t failures, std::uint32_t sub_second_ns) {
  std::int64_t base = kPollBaseMs;
  if (failures > 0) base = failures >= 7 ? kPollMaxMs : std::min(kPollMaxMs, kPollBaseMs << failures);
  const std::int64_t spread = std::max<std::int64_t>(base / 5, 1);
  return base - base / 10 + static_cast<std::int64_t>(sub_second_ns) % spread;
}

// Gives a line only when a success ends an outage; a success after a success stays silent. Minutes
// are rounded down, so 150,000 ms reads as 2, and a clock that was set back gives 0 instead of
// wrapping the unsigned difference.
std::optional<std::string> PollReachability::succeeded(std::uint64_t now_ms) {
  if (failures_ == 0) return std::nullopt;
  const std::uint64_t minutes = now_ms > since_ms_ ? (now_ms - since_ms_) / 60'000 : 0;
  std::string line = "filesend poll: reachable again after " + std::to_string(failures_) + " failed attempts, " +
                     std::to_string(minutes) + " minutes";
  reset();
  return line;
}

// The first failure fixes the start of the outage, from which succeeded() counts its minutes.
// After that a line comes at failures 100, 200 and so on, and the attempts between return nothing.
// The counter stops at its maximum, because wrapping to 0 would look like no outage at all.
std::optional<std::string> PollReachability::failed(std::uint64_t now_ms, std::string_view error) {
  const bool first = failures_ == 0;
  if (failures_ < UINT32_MAX) ++failures_;
  if (first) {
    since_ms_ = now_ms;
    return "filesend poll: unreachable: " + std::string(error) + " (backing off up to 5 min)";
  }
  if (failures_ % 100 == 0)
    return "filesend poll: still unreachable after " + std::to_string(failures_) +
           " attempts, last error: " + std::string(error);
  return std::nullopt;
}

// Returns false for an id that is already pending, and the entry held keeps its place and what it
// shows. Otherwise the offer goes to the end and the oldest ones leave from the front until both
// the count and the manifest bytes fit.
bool PendingOffers::append(kq::IncomingOffer offer, PendingOfferShown shown,
                           const std::function<void(const kq::IncomingOffer&)>& dropped) {
  std::vector<kq::IncomingOffer> gone;
  {
    std::lock_guard g(lock_);
    if (std::ranges::any_of(offers_, [&](const Entry& e) { return e.offer.transfer_id == offer.transfer_id; }))
      return false;
    offers_.push_back({std::move(offer), std::move(shown)});
    std::uint64_t bytes = 0;
    for (const auto& e : offers_) bytes += e.offer.sealed_manifest.size();
    // The newest offer stays even when its manifest alone exceeds the byte limit, hence the size
    // check before the two limits.
    while (offers_.size() > 1 && (offers_.size() > kPendingOffersMax || bytes > kPendingOfferBytesMax)) {
      bytes -= offers_.front().offer.sealed_manifest.size();
      gone.push_back(std::move(offers_.front().offer));
      offers_.erase(offers_.begin());
    }
  }
  // Called after the lock is released, so the callback may use this list without deadlocking.
  if (dropped)
    for (const auto& o : gone) dropped(o);
  return true;
}

// The offer returns to the front, so it counts as the oldest and is the first to go when a later
// append needs room. The limits are not applied here; the next append counts this entry too.
void PendingOffers::put_back(kq::IncomingOffer offer, PendingOfferShown shown) {
  std::lock_guard g(lock_);
  offers_.insert(offers_.begin(), {std::move(offer), std::move(shown)});
}

std::optional<kq::IncomingOffer> PendingOffers::find(std::string_view id) const {
  std::lock_guard g(lock_);
  const auto it = std::ranges::find(offers_, id, [](const Entry& e) { return e.offer.transfer_id; });
  if (it == offers_.end()) return std::nullopt;
  return it->offer;
}

std::optional<PendingOfferShown> PendingOffers::shown(std::string_view id) const {
  std::lock_guard g(lock_);
  const auto it = std::ranges::find(offers_, id, [](const Entry& e) { return e.offer.transfer_id; });
  if (it == offers_.end()) return std::nullopt;
  return it->shown;
}

// Finding and removing happen under one lock, so of two answers to the same offer one gets it and
// the other gets nothing.
std::optional<kq::IncomingOffer> PendingOffers::take(std::string_view id) {
  std::lock_guard g(lock_);
  const auto it = std::ranges::find(offers_, id, [](const Entry& e) { return e.offer.transfer_id; });
  if (it == offers_.end()) return std::nullopt;
  kq::IncomingOffer out = std::move(it->offer);
  offers_.erase(it);
  return out;
}

std::size_t PendingOffers::remove_all(std::string_view id) {
  std::lock_guard g(lock_);
  return std::erase_if(offers_, [&](const Entry& e) { return e.offer.transfer_id == id; });
}

std::vector<kq::IncomingOffer> PendingOffers::list() const {
  std::lock_guard g(lock_);
  std::vector<kq::IncomingOffer> out;
  for (const auto& e : offers_) out.push_back(e.offer);
  return out;
}

std::vector<std::pair<kq::IncomingOffer, PendingOfferShown>> PendingOffers::shown_list() const {
  std::lock_guard g(lock_);
  std::vector<std::pair<kq::IncomingOffer, PendingOfferShown>> out;
  for (const auto& e : offers_) out.emplace_back(e.offer, e.shown);
  return out;
}

// Collects what the list can show of an offer and stops at the first step that fails, returning
// what is known so far: without a key or a readable manifest, the name and size keep their
// defaults. The sender is set only when proven, either by the caller or by the key check below.
PendingOfferShown pending_offer_shown(const InternetHost& host, const ka::ApiClient& api, const std::string& token,
                                      const kq::IncomingOffer& offer, std::optional<std::string> proven_sender) {
  PendingOfferShown shown;
  shown.sender = std::move(proven_sender);
  auto key = host.device_key ? host.device_key() : Result<account::DeviceKey>(Error("no device key"));
  if (!key.ok()) return shown;
  auto opened = ::kst::filesend::open_sealed_blob(crypto::key_view(*key), offer.sealed_manifest);
  if (!opened.ok()) return shown;
  shown.filename = opened->manifest.filename;
  shown.size = opened->manifest.size;
  if (shown.sender || !opened->sender) return shown;
  auto found = ka::api_lookup(api, token, offer.from_email);
  if (!found.ok() || found->kind != ka::LookupKind::kDevices) return shown;
  // The address in the offer is just a claim. It is accepted when the account behind it lists a
  // device with both the id and the public key found in the manifest; a matching id with another
  // key proves nothing.
  for (const auto& d : found->devices) {
    if (d.device_id != opened->sender->device_id) continue;
    auto listed = ::kst::filesend::device_pubkey_decode_b64(d.pubkey);
    if (listed.ok() && *listed == opened->sender->public_key) shown.sender = offer.from_email;
  }
  return shown;
}

std::string pending_offer_notice(const PendingOfferShown& shown) {
  return (shown.sender ? *shown.sender : std::string("A sender whose address is not verified")) +
         " wants to send you a file.";
}

// Trust decides in the prompting mode alone; the other modes give a fixed answer.
bool offer_auto_accepted(const settings::AppConfig& config, bool sender_trusted) {
  switch (config.receiving_mode) {
    case settings::ReceivingMode::kPromptWithTrustedAutoAccept:
      return sender_trusted;
    case settings::ReceivingMode::kAutoAcceptAnyVerified:
      return true;
    case settings::ReceivingMode::kAlwaysAsk:
      return false;
  }
  // Reached when the stored mode is none of the known values: the user is asked.
  return false;
}

// A failed link or inbox read ends the cycle before anything is changed. Events are handled before
// offers, and an offer that is neither blocked nor received at once becomes pending.
Status offer_poll_cycle(const InternetHost& host, PendingOffers& pending, const OfferPollHooks& hooks) {
  KST_TRY(const InternetLink link, host.link());
  KST_TRY(const std::vector<ka::PolledMessage> inbox, link.server->take_inbox());

  struct NewOffer {
    kq::IncomingOffer offer;
    bool attested = false;  // the server named the sender on the message itself
  };
  std::vector<NewOffer> offers;
  struct Event {
    kq::OfferCancel what;
    std::optional<std::string> from_account;  // as the server wrote it on the message
  };
  std::deque<Event> events;
  for (const auto& m : inbox) {
    if (auto offer = kq::incoming_offer_parse(m)) {
      offers.push_back({std::move(*offer), m.from_account.has_value()});
      continue;
    }
    if (auto event = kq::offer_cancel_parse(m)) {
      events.push_back({std::move(*event), m.from_account});
      if (events.size() > kEventsKept) events.pop_front();
    }
  }

  // Gathered from the whole inbox first, so an offer revoked in the same batch is never shown, in
  // whichever order the two messages arrived.
  std::set<std::string, std::less<>> revoked;
  for (const auto& e : events)
    if (e.what.kind == kq::OfferCancelKind::kRevoked) revoked.insert(e.what.transfer_id);
  std::erase_if(offers, [&](const NewOffer& o) { return revoked.contains(o.offer.transfer_id); });

  transfers::TransferBook& book = *host.book;
  for (const auto& ev : events) {
    const kq::OfferCancel& e = ev.what;
    if (e.kind == kq::OfferCancelKind::kCancelled) {
      // Only the transfer's peer may cancel it: the server must name the sender, and where this
      // device knows the peer's account (the offer of a receive named it) the two must agree.
      const std::optional<std::string> peer = hooks.peer_account ? hooks.peer_account(e.transfer_id) : std::nullopt;
      if (!ev.from_account || (peer && *peer != *ev.from_account)) {
        host.log_line("filesend: ignored a cancellation not sent by the transfer's peer");
        continue;
      }
      if (const auto t = book.find(e.transfer_id)) {
        const std::string_view status =
            t->direction == transfers::kDirectionReceive ? state::kCancelledBySender : state::kCancelledByReceiver;
        book.set_state(e.transfer_id, status);
        host.log_line("filesend: transfer cancelled by peer (" + std::string(status) + ")");
        if (!book.raise_cancel(e.transfer_id) && hooks.discard_resume) hooks.discard_resume(e.transfer_id);
      }
      continue;
    }
    // A revocation matters only while the offer still waits here; for an id that is no longer
    // pending, nothing is logged or emitted.
    if (pending.remove_all(e.transfer_id) > 0) {
      host.log_line("filesend: pending offer revoked (handled on another device)");
      if (hooks.emit)
        hooks.emit(kOfferRevokedEvent, json::write(json::Value(json::Object{{"transferId", e.transfer_id}})));
    }
  }
  // Leaves before the settings and the contact list are read, so a cycle without new offers makes
  // no contact request.
  if (offers.empty()) return {};

  const auto config = host.settings->snapshot();
  const bool asks_trust = config->receiving_mode == settings::ReceivingMode::kPromptWithTrustedAutoAccept;
  // The contact list costs a request, so it is fetched only in the mode that asks about trust. In
  // the other modes the map is empty and no sender counts as trusted below.
  const auto trusted =
      asks_trust ? trusted_accounts(host, link, config->trusted_contacts) : std::map<std::string, std::string>{};
  for (auto& o : offers) {
    if (std::ranges::find(config->blocked_contacts, o.offer.from_account) != config->blocked_contacts.end()) {
      host.log_line("filesend: dropped offer from blocked sender " + o.offer.from_account);
      continue;
    }
    // Without the server's own naming of the sender, the account in the offer is not looked up, so
    // such an offer cannot gain trust by naming a trusted account.
    const auto contact = o.attested ? trusted.find(o.offer.from_account) : trusted.end();
    const bool sender_trusted = contact != trusted.end();
    // A trusted sender is named by the address the contact list gives for that account.
    if (sender_trusted) o.offer.from_email = contact->second;
    // With no receive hook set, an offer that would be accepted by itself becomes pending instead.
    if (offer_auto_accepted(*config, sender_trusted) && hooks.receive) {
      hooks.receive(std::move(o.offer));
      continue;
    }
    // Opened once, here: the list shows what was read now.
    PendingOfferShown shown = pending_offer_shown(host, host.client(link.api_base), link.token, o.offer,
                                                  sender_trusted ? std::optional(contact->second) : std::nullopt);
    // Built before the append, which moves the shown data away. An offer that is already pending
    // makes append return false, so it neither opens the view nor notifies a second time.
    const std::string notice = pending_offer_notice(shown);
    if (!pending.append(std::move(o.offer), std::move(shown), [&](const kq::IncomingOffer& gone) {
          host.log_line("filesend: pending offer dropped, the oldest of too many (" + gone.transfer_id + ")");
        }))
      continue;
    if (hooks.open_files_view) hooks.open_files_view();
    if (hooks.notify) hooks.notify(kOfferTitle, notice);
  }
  return {};
}

commands::CmdStatus offer_answer(
    const InternetHost& host, PendingOffers& pending, const std::string& id, bool accept, bool trust_sender,
    const std::function<std::optional<ReceiveFailure>(const kq::IncomingOffer&)>& receive) {
  const std::optional<kq::IncomingOffer> offer = pending.find(id);
  if (!offer) return commands::command_error_from_message(kNoSuchOffer);
  // Copied while the entry exists, because take() removes it and both the put-back and the
  // declined row need it. The fallback covers an entry that went away since find().
  const PendingOfferShown shown = pending.shown(id).value_or(PendingOfferShown{});
  // Everything an answer needs is checked while the offer is still pending, so a failure here
  // leaves it there to be answered again.
  auto l = host.link();
  if (!l.ok()) return commands::command_error("filesend_respond", l.error());
  if (accept) {
    if (!internet_download_folder(host)) return commands::command_error_from_api("filesend_respond", kNoDownloadFolder);
    if (auto key = host.device_key(); !key.ok()) return commands::command_error("filesend_respond", key.error());
    if (trust_sender) {
      const std::string lower = offer_ascii_lower(offer->from_email);
      auto saved = host.settings->change_if([&](settings::AppConfig& c) {
        if (std::ranges::find(c.trusted_contacts, lower) != c.trusted_contacts.end()) return false;
        c.trusted_contacts.push_back(lower);
        return true;
      });
      if (!saved.ok()) return commands::command_error("filesend_respond", saved.error());
    }
    // The offer may have been revoked or answered elsewhere since find(), so the take decides who
    // handles it. It leaves the list before the receive starts, and a second answer meanwhile
    // finds no offer.
    std::optional<kq::IncomingOffer> taken = pending.take(id);
    if (!taken) return commands::command_error_from_message(kNoSuchOffer);
    const auto failed = receive(*taken);
    if (!failed) return commands::cmd_ok();
    // Only a receive that never started makes the offer answerable again; after a later failure it
    // stays out of the list.
    if (failed->stage == ReceiveStage::kNotStarted) pending.put_back(std::move(*taken), shown);
    return commands::command_error_from_api("filesend_respond", failed->text);
  }
  std::optional<kq::IncomingOffer> taken = pending.take(id);
  if (!taken) return commands::command_error_from_message(kNoSuchOffer);
  // The offer has already left the list, whatever the server replies. The row is recorded as
  // declined either way, with the error text when the call failed, and that error is also returned
  // to the caller.
  const Status declined = l->server->offer_respond(id, false);
  transfers::FilesendTransfer t;
  t.transfer_id = id;
  t.direction = std::string(transfers::kDirectionReceive);
  t.peer = shown.sender.value_or(std::string());  // an address the offer could not prove is not shown
  t.status = std::string(state::kDeclined);
  t.updated_at = host.now_ms();
  if (!declined.ok()) t.error = declined.error().message();
  host.book->upsert(t);
  if (!declined.ok()) return commands::command_error("filesend_respond", declined.error());
  return commands::cmd_ok();
}

}  // namespace kst::desktop::filesend
