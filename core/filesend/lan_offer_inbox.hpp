#pragma once
// The receiving device's side of the "fileoffer" request of a LAN session: the guards before an
// offer is received (a session key, at most four receipts at once, room in the spool budget), the
// choice between the spool and memory, the queue of received offers waiting for the user, and a
// sender's withdrawal of an offer it cancelled.
//
// The spool budget hands out reservations of 2 GiB per receipt and refuses one when the spooled
// offers waiting, the parked receipts' spool files (but that of the receipt asking, which it
// continues) and the reservations outstanding already pass 6 GiB. The queue holds at most 16
// offers, those in memory at most 200 MiB together (a spooled one is refused while more wait in
// memory) and the spooled ones at most 8 GiB. Room in it is taken by the offer's header, before
// any of its bytes: a receipt under way holds its place, and an offer with no room is refused to
// its sender ("This device is handling too many incoming files right now.", which it may try
// again) instead of being dropped once it has arrived.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "core/lan/session.hpp"

namespace kst::filesend {

inline constexpr int kIncomingOffersMax = 4;
inline constexpr std::uint64_t kSpoolReservation = 2'147'483'648;
inline constexpr std::uint64_t kSpoolBudget = 6'442'450'944;
inline constexpr std::size_t kPendingOffersMax = 16;
inline constexpr std::uint64_t kPendingMemoryMax = 209'715'200;
inline constexpr std::uint64_t kPendingSpoolMax = 8'589'934'592;
inline constexpr std::string_view kInboxFullText = "This device is handling too many incoming files right now.";

// Offers waiting for the user, with the bytes they hold in memory and in spool files.
struct WaitingLoad {
  std::size_t offers = 0;
  std::uint64_t memory = 0;
  std::uint64_t spooled = 0;
};

// An offer asking for its place beyond the inbox, by its header: received into a spool file (in
// chunks of `chunk_size`) or into memory.
struct OfferPlace {
  std::string_view transfer_id;
  std::uint64_t size = 0;
  std::uint32_t chunk_size = 0;
  bool spooled = false;
};

class LanOfferInbox {
 public:
  struct Parts {
    // The session key, or none when the sync engine holds none (or is busy): never waits.
    std::function<std::optional<crypto::Key32>()> session_key;
    // Where spooled offers go; none or unusable: offers are received into memory.
    std::optional<std::filesystem::path> spool_folder;
    std::function<void(std::string_view line)> log;
    // A chunked receipt's progress, spooled or in memory, on the session's thread (a spooled
    // receipt's stored chunks on its writer's, one call at a time): its start (after the header),
    // each stored chunk, a failure that ends it, a broken link (a spooled receipt waits for the
    // sender to continue it), and the whole file held (it waits for the user).
    std::function<void(const LanOfferSummary&)> on_start;
    std::function<void(std::string_view id, std::uint64_t done, std::uint64_t total)> on_progress;
    std::function<void(std::string_view id, std::string_view message)> on_error;
    std::function<void(std::string_view id, std::string_view message)> on_parked;
    std::function<void(std::string_view id, std::uint64_t size)> on_received;
    // The transfer from `peer` was withdrawn, by that device or by this device's user
    // (`cancelled_here`): nothing of it is held here any more (an offer already handed to the user
    // is the caller's to drop).
    std::function<void(std::string_view id, std::string_view peer, bool cancelled_here)> on_withdrawn;
    // The monotonic clock of the parked receipts (a test's own).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    // A place for the offer among those waiting beyond this inbox (taken out by its owner, not yet
    // answered by the user), asked by its header before any of its bytes: a ticket, never 0, that
    // the inbox hands back (`unplace`) once the receipt has ended, whichever way; 0: no room. The
    // owner counts the place until then, so a file that arrives whole finds its room. None: no
    // other limit.
    std::function<std::uint64_t(const OfferPlace& offer)> place;
    std::function<void(std::uint64_t ticket)> unplace;
    // A Save given before this program last stopped, still part-way in its temporary
    // (SpoolReceiveOptions::resume_save).
    std::function<std::unique_ptr<LiveSave>(const LanOfferSummary& file, std::uint32_t chunk_size)> resume_save;
    // The key of the records that keep a spooled receipt's stored chunks across a kill
    // (SpoolReceiveOptions::record_key); none: not kept.
    std::function<std::optional<crypto::Key32>()> record_key;
    // The spool budget's reservation per receipt and its whole (tests shrink them).
    std::uint64_t spool_reservation = kSpoolReservation;
    std::uint64_t spool_budget = kSpoolBudget;
  };
  explicit LanOfferInbox(Parts parts) : parts_(std::move(parts)) {}

  // Serves one "fileoffer" request after its operation frame; a refusal ends the session.
  Status serve(lan::Session& session);

  // The user's Save of a spooled receipt still under way: from now on it writes into the save, and
  // ends as a saved file (`on_received`, then the save's own report) instead of a queued offer.
  // False when no spooled receipt of the id is under way; `make`'s failure as it is.
  Result<bool> save_while_receiving(const std::string& transfer_id, const LiveSaveMaker& make);
  // Whether a receipt of the id is running now (spooled or into memory).
  bool under_way(const std::string& transfer_id);
  // How long the receipt of the id, broken off on the way, still waits for its sender to continue
  // it: the whole hour while a receipt of it is served again (it is not due: that receipt's own end
  // parks it afresh or ends it), from its header on; none when nothing of it is held (those whose
  // hour is up are dropped first, spool file and all).
  std::optional<std::chrono::milliseconds> waiting_for_sender(const std::string& transfer_id);
  // The receipts a killed run of the program had broken off or was running, brought back from their
  // records (partial_receipts_load): each waits for its sender as a parked receipt would.
  void bring_back(std::vector<ParkedLanOffer> parked);
  // Every received offer waiting, in arrival order; the queue is left empty.
  std::vector<PendingLanOffer> take_pending();
  // This device's own cancel of a transfer part-way: a running receipt stops, a parked or queued
  // one is dropped, and a later offer of it is refused. Whether anything was held.
  bool cancel(const std::string& transfer_id);
  // Every receipt waiting for its sender and every queued offer is dropped (their spool files go),
  // as this device's cancel of each would (a device reset).
  void drop_all();
  // Offers currently being received (for tests and the status view).
  int receiving() const { return receiving_.load(); }

 private:
  bool reserve_spool(const std::string& transfer_id);
  void release_spool();
  // A place in the queue (and beyond it, the owner's ticket) for the offer of `h` held in a spool
  // file or in memory, for as long as its receipt runs; none when there is no room.
  std::optional<std::uint64_t> take_place(const FileOfferHeader& h, bool spooled);
  void release_place(std::uint64_t size, bool spooled, std::uint64_t ticket);
  Status refuse_full(lan::Session& session, const FileOfferHeader& h);
  void enqueue(const std::string& peer, Result<PendingLanOffer> received);
  // Drops the queued offer `id` (from `peer`, when given); whether there was one.
  bool drop_queued(std::string_view id, std::optional<std::string_view> peer);
  Status serve_withdraw(lan::Session& session, const std::string& id);
  // Whether another receipt of the id is served now, or one ended whole since this one began: the
  // end of this one, broken off or failed, is then not the transfer's (caller holds table_.lock).
  bool superseded(const std::string& transfer_id) const;
  // A failed receipt's end when it is superseded: logged, and told to no one; whether it was.
  bool gave_way(const std::string& transfer_id, std::string_view peer, const Error& failure);
  bool was_withdrawn(const std::string& transfer_id);
  void report_withdrawn(std::string_view id, std::string_view peer);
  void log(std::string_view line) const;

  Parts parts_;
  LanOfferTable table_;
  // The receipts being served of each transfer id, from their header on (under table_.lock): a
  // sender that saw its link break comes again while this side's stalled read still waits out its
  // time-out.
  std::map<std::string, int, std::less<>> serving_;
  std::atomic<int> receiving_{0};
  std::mutex lock_;  // the queue and the budget
  std::vector<PendingLanOffer> pending_;
  std::uint64_t reserved_ = 0;
  WaitingLoad placed_;  // the places of receipts under way
};

}  // namespace kst::filesend
