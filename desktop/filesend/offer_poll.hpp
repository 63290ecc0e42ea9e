#pragma once
// The server's mailbox, read about every 5 s for the whole life of the program: internet offers,
// offers another device of this account already answered, and cancellations by a transfer's
// peer. A failing server is polled less often (10, 20 ... 300 s, each ±10 %), and the outage is
// logged once when it begins, every 100th failure and once when it ends. New offers are dropped
// (blocked sender), received at once (receiving mode and trusted contacts) or kept pending for
// the user, with a notification.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/quic/internet_engine.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/filesend/internet_host.hpp"
#include "desktop/filesend/internet_receive.hpp"

namespace kst::desktop::filesend {

inline constexpr std::int64_t kPollBaseMs = 5'000;
inline constexpr std::int64_t kPollMaxMs = 300'000;
inline constexpr std::string_view kOfferTitle = "Kestralon file offer";
inline constexpr std::string_view kOfferRevokedEvent = "filesend-offer-revoked";
inline constexpr std::string_view kNoSuchOffer = "no such pending offer";

// The wait before the next poll after `failures` failed polls in a row, spread by `sub_second_ns`
// (the clock's nanoseconds) over [0.9, 1.1) of the base delay.
std::int64_t poll_delay_ms(std::uint32_t failures, std::uint32_t sub_second_ns);

// The outage bookkeeping: which line, if any, a poll's outcome logs.
class PollReachability {
 public:
  // After a successful poll: the "reachable again" line when it ends an outage.
  std::optional<std::string> succeeded(std::uint64_t now_ms);
  // After a failed one: the "unreachable" line for the first, "still unreachable" every 100th.
  std::optional<std::string> failed(std::uint64_t now_ms, std::string_view error);
  void reset() { failures_ = 0, since_ms_ = 0; }
  std::uint32_t failures() const { return failures_; }
  std::uint64_t unreachable_since_ms() const { return since_ms_; }

 private:
  std::uint32_t failures_ = 0;
  std::uint64_t since_ms_ = 0;
};

// Offers waiting for the user at most, and the sealed manifests they may hold together: past
// either the oldest go (the server's messages are outside input).
inline constexpr std::size_t kPendingOffersMax = 32;
inline constexpr std::uint64_t kPendingOfferBytesMax = 16 * 1024 * 1024;

// What the list shows of a pending offer, read once as it arrives: the manifest's name and size
// (none when it does not open), and the sender's address only where it is proven, by the contact
// list for a trusted contact or by the seal (the device that sealed it is one the server lists
// for that address, under the same key); none otherwise.
struct PendingOfferShown {
  std::optional<std::string> filename;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sender;
};

// The offers waiting for the user's answer, in arrival order, one per id.
class PendingOffers {
 public:
  // False when an offer of that id is pending already (the new one is dropped). Past the caps the
  // oldest go, each handed to `dropped`.
  bool append(::kst::quic::IncomingOffer offer, PendingOfferShown shown = {},
              const std::function<void(const ::kst::quic::IncomingOffer&)>& dropped = {});
  // Puts an offer that could not be received back at the front, where it was.
  void put_back(::kst::quic::IncomingOffer offer, PendingOfferShown shown = {});
  std::optional<PendingOfferShown> shown(std::string_view transfer_id) const;
  std::vector<std::pair<::kst::quic::IncomingOffer, PendingOfferShown>> shown_list() const;
  std::optional<::kst::quic::IncomingOffer> find(std::string_view transfer_id) const;
  // Takes the first offer of that id.
  std::optional<::kst::quic::IncomingOffer> take(std::string_view transfer_id);
  // Removes every offer of that id; how many there were.
  std::size_t remove_all(std::string_view transfer_id);
  std::vector<::kst::quic::IncomingOffer> list() const;

 private:
  struct Entry {
    ::kst::quic::IncomingOffer offer;
    PendingOfferShown shown;
  };
  mutable std::mutex lock_;
  std::vector<Entry> offers_;
};

// What the list shows of `offer` (see PendingOfferShown); `proven_sender` is the address the
// contact list gives for a trusted contact's account.
PendingOfferShown pending_offer_shown(const InternetHost& host, const ::kst::account::ApiClient& api,
                                      const std::string& token, const ::kst::quic::IncomingOffer& offer,
                                      std::optional<std::string> proven_sender);
// The notification of a new pending offer.
std::string pending_offer_notice(const PendingOfferShown& shown);

// What one poll cycle does with what it found, besides the transfer list.
struct OfferPollHooks {
  // An offer to receive at once, handed to the worker that receives it (never this thread).
  std::function<void(::kst::quic::IncomingOffer)> receive;
  // A new pending offer: the main window at its files view, and the notification.
  std::function<void()> open_files_view;
  std::function<void(std::string_view title, std::string_view body)> notify;
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  // Drops the resume state of a transfer the peer cancelled while nothing runs it.
  std::function<void(std::string_view transfer_id)> discard_resume;
  // The peer account of a transfer when this device knows it (the sender of a receive).
  std::function<std::optional<std::string>(std::string_view transfer_id)> peer_account;
};

// One cycle: the mailbox read, revocations, cancellations, then each new offer. The error text
// of the poll itself; what happens to single offers never fails the cycle.
Status offer_poll_cycle(const InternetHost& host, PendingOffers& pending, const OfferPollHooks& hooks);

// The user's answer to a pending offer. Everything an acceptance needs (the server link, the
// download folder, this device's key, the trust setting saved) is checked while the offer is still
// pending, so a failure leaves it there; a receive that fails before the server heard of it puts
// it back. A decline tells the server and records a "declined" entry, with the server's error when
// that failed.
commands::CmdStatus offer_answer(
    const InternetHost& host, PendingOffers& pending, const std::string& transfer_id, bool accept, bool trust_sender,
    const std::function<std::optional<ReceiveFailure>(const ::kst::quic::IncomingOffer&)>& receive);

// Whether an offer may be received without asking: by the receiving mode, for a sender the server
// names on the message (never the offer's own claim) who is a trusted contact.
bool offer_auto_accepted(const settings::AppConfig& config, bool sender_trusted);

}  // namespace kst::desktop::filesend
