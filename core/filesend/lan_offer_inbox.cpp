/*
 * Takes incoming file offers from a LAN session, holds their place in a bounded queue and settles
 * how they end. serve is the way in: it reads the header, answers a withdrawal at once, and
 * otherwise claims a receipt slot, a queue place and, for the spool, disk room before a receiver
 * runs. Guards on its stack give the slot and the place back on each way out. lock_ covers the
 * queue, its placed load and the spool reservation; table_.lock covers the parked, running and
 * recent transfers and serving_. The code here takes the two one after the other, never nested.
 */
#include "core/filesend/lan_offer_inbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"

namespace kst::filesend {
namespace {

// Sizes come from the peer's header, so a plain sum could wrap to a small number and pass a limit.
// Comparing b with max - a finds the overflow before it happens, and the total then stays at the
// maximum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t body_bytes(const PendingLanOffer& p) {
  if (const auto* bytes = std::get_if<Bytes>(&p.body)) return bytes->size();
  return p.size;
}

std::uint64_t spooled_bytes(const std::vector<PendingLanOffer>& pending) {
  std::uint64_t total = 0;
  for (const auto& p : pending)
    if (std::holds_alternative<SpooledBody>(p.body)) total = sat_add(total, p.size);
  return total;
}

WaitingLoad load_of(const std::vector<PendingLanOffer>& pending) {
  WaitingLoad load{pending.size(), 0, spooled_bytes(pending)};
  for (const auto& p : pending)
    if (!std::holds_alternative<SpooledBody>(p.body)) load.memory = sat_add(load.memory, body_bytes(p));
  return load;
}

// Whether the queue's limits hold with the waiting `load` and one more offer of `size` bytes.
bool queue_takes(const WaitingLoad& load, std::uint64_t size, bool spooled) {
  if (load.offers >= kPendingOffersMax) return false;
  // The new offer adds to one side, memory or spool, but both sides must be within their limit: a
  // memory load already over its maximum also turns away an offer that goes to disk.
  if (spooled) return load.memory <= kPendingMemoryMax && sat_add(load.spooled, size) <= kPendingSpoolMax;
  return sat_add(load.memory, size) <= kPendingMemoryMax && load.spooled <= kPendingSpoolMax;
}

void add_to(WaitingLoad& load, std::uint64_t size, bool spooled) {
  ++load.offers;
  (spooled ? load.spooled : load.memory) = sat_add(spooled ? load.spooled : load.memory, size);
}

// Keeps an offer's place in the queue while its receipt runs.
class QueuePlace {
 public:
  explicit QueuePlace(std::function<void()> release) : release_(std::move(release)) {}
  ~QueuePlace() { release_(); }
  QueuePlace(const QueuePlace&) = delete;
  QueuePlace& operator=(const QueuePlace&) = delete;

 private:
  std::function<void()> release_;
};

// Keeps the count of receipts in progress for exactly as long as one runs.
class ReceiptSlot {
 public:
  // fetch_add gives the count before this receipt, so with a limit of 4, say, the fourth sees 3
  // and is held, and the fifth sees 4 and is not. The one turned away has been counted too, which
  // is why the destructor subtracts without asking held.
  explicit ReceiptSlot(std::atomic<int>& count) : count_(count), held_(count.fetch_add(1) < kIncomingOffersMax) {}
  ~ReceiptSlot() { count_.fetch_sub(1); }
  ReceiptSlot(const ReceiptSlot&) = delete;
  ReceiptSlot& operator=(const ReceiptSlot&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<int>& count_;
  bool held_;
};

// Counts one receipt among those served of its transfer id, for as long as it is served.
class ServedReceipt {
 public:
  ServedReceipt(LanOfferTable& table, std::map<std::string, int, std::less<>>& serving, std::string id)
      : table_(table), serving_(serving), id_(std::move(id)) {
    std::lock_guard hold(table_.lock);
    ++serving_[id_];
  }
  ~ServedReceipt() {
    std::lock_guard hold(table_.lock);
    // The entry goes at zero, since bring_back and waiting_for_sender take its mere presence to
    // mean the transfer is being served.
    if (auto it = serving_.find(id_); it != serving_.end() && --it->second <= 0) serving_.erase(it);
  }
  ServedReceipt(const ServedReceipt&) = delete;
  ServedReceipt& operator=(const ServedReceipt&) = delete;

 private:
  LanOfferTable& table_;
  std::map<std::string, int, std::less<>>& serving_;
  std::string id_;
};

// One receipt's reports to the inbox's owner, whichever receiver takes it: nothing is said of a
// transfer before its start, and the start names the id the later reports carry.
class ReceiptReporter {
 public:
  explicit ReceiptReporter(const LanOfferInbox::Parts& parts) : parts_(parts) {}
  ReceiptReporter(const ReceiptReporter&) = delete;
  ReceiptReporter& operator=(const ReceiptReporter&) = delete;

  // The returned function points back to this reporter, which must therefore outlive the receiver
  // it is given to. The id is stored before the owner hears of the start; until then on_progress
  // and failed stay silent.
  std::function<void(const LanOfferSummary&)> on_start() {
    return [this](const LanOfferSummary& summary) {
      id_ = summary.transfer_id;
      total_ = summary.size;
      if (parts_.on_start) parts_.on_start(summary);
    };
  }
  ProgressSink on_progress() {
    if (!parts_.on_progress) return {};
    return [this](std::uint64_t done, std::uint64_t) {
      if (!id_.empty()) parts_.on_progress(id_, done, total_);
    };
  }
  void failed(std::string_view message) const {
    if (parts_.on_error && !id_.empty()) parts_.on_error(id_, message);
  }
  void received(std::string_view id, std::uint64_t size) const {
    if (parts_.on_received) parts_.on_received(id, size);
  }

 private:
  const LanOfferInbox::Parts& parts_;
  std::string id_;  // known once the header is read
  std::uint64_t total_ = 0;
};

}  // namespace

void LanOfferInbox::log(std::string_view line) const {
  if (parts_.log)
    parts_.log(line);
  else
    log_at(LogLevel::kInfo, "lan", line);
}

// Adds up what the waiting offers, the parked parts and the running receipts take on disk. The
// part parked under this same id is left out, as this receipt may continue it. On true the caller
// owes one release_spool; on false nothing was reserved.
bool LanOfferInbox::reserve_spool(const std::string& transfer_id) {
  std::uint64_t parked = 0;
  {
    std::lock_guard hold(table_.lock);
    for (const auto& [id, p] : table_.parked)
      if (id != transfer_id) parked += p.stored * (std::uint64_t{p.chunk_size} + kChunkTagSize);
  }
  std::lock_guard hold(lock_);
  if (sat_add(sat_add(spooled_bytes(pending_), parked), reserved_) > parts_.spool_budget) return false;
  reserved_ = sat_add(reserved_, parts_.spool_reservation);
  return true;
}

void LanOfferInbox::release_spool() {
  std::lock_guard hold(lock_);
  reserved_ -= parts_.spool_reservation;
}

// Gives a ticket for the queue place, or nothing when there is no room. A ticket of 0 means that
// no place callback is set, as a 0 from the callback itself is a refusal.
std::optional<std::uint64_t> LanOfferInbox::take_place(const FileOfferHeader& h, bool spooled) {
  std::lock_guard hold(lock_);
  WaitingLoad load = load_of(pending_);
  // Receipts still running count like waiting offers. Otherwise two sessions that arrive with one
  // place left would both see it free, and the queue would end one over its limit.
  load.offers += placed_.offers;
  load.memory = sat_add(load.memory, placed_.memory);
  load.spooled = sat_add(load.spooled, placed_.spooled);
  if (!queue_takes(load, h.size, spooled)) return std::nullopt;
  std::uint64_t ticket = 0;
  if (parts_.place) {
    ticket = parts_.place(OfferPlace{h.transfer_id, h.size, h.chunk_size.value_or(0), spooled});
    if (ticket == 0) return std::nullopt;
  }
  add_to(placed_, h.size, spooled);
  return ticket;
}

// size, spooled and ticket must be the ones the place was taken with, or the load would no longer
// match the receipts that run. The unplace callback runs after lock_ is released.
void LanOfferInbox::release_place(std::uint64_t size, bool spooled, std::uint64_t ticket) {
  {
    std::lock_guard hold(lock_);
    --placed_.offers;
    (spooled ? placed_.spooled : placed_.memory) -= size;
  }
  if (ticket != 0 && parts_.unplace) parts_.unplace(ticket);
}

// The sender hears the refusal where a resumable receipt would answer what it holds; an older
// sender only sees the session end.
Status LanOfferInbox::refuse_full(lan::Session& session, const FileOfferHeader& h) {
  log(fmt::format("lan: incoming file offer dropped: queue full (from {})", session.peer().device));
  if (h.v != kFileOfferWhole && session.peer().version >= kResumableOfferProtocol)
    (void)lan_offer_write_refused(session, kInboxFullText);
  return Error(std::string(kInboxFullText));
}

void LanOfferInbox::enqueue(const std::string& peer, Result<PendingLanOffer> received) {
  if (!received.ok()) {
    log(fmt::format("lan: receiving file offer from {} failed: {}", peer, received.error().message()));
    return;
  }
  log(fmt::format("lan: received file offer ({} bytes) from {}", received->size, peer));
  std::lock_guard hold(lock_);
  pending_.push_back(std::move(*received));  // its place was held from its header on
}

void LanOfferInbox::bring_back(std::vector<ParkedLanOffer> parked) {
  std::lock_guard hold(table_.lock);
  for (ParkedLanOffer& p : parked) {
    const std::string& id = p.header.transfer_id;
    // A receipt of the transfer that began meanwhile holds what this run has of it.
    if (table_.running.contains(id) || table_.parked.contains(id) || serving_.contains(id)) continue;
    lan_pending_table_accept(table_, std::move(p), parts_.now());
  }
}

std::vector<PendingLanOffer> LanOfferInbox::take_pending() {
  std::lock_guard hold(lock_);
  return std::exchange(pending_, {});
}

bool LanOfferInbox::drop_queued(std::string_view id, std::optional<std::string_view> peer) {
  std::vector<PendingLanOffer> dropped;  // dropped outside the lock: each removes its spool file
  {
    std::lock_guard hold(lock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      // A withdrawal passes its own device here and so cannot drop an offer that came from another
      // one; a cancel on this device passes no peer and goes by the id alone.
      if (it->transfer_id == id && (!peer || it->peer == *peer)) {
        dropped.push_back(std::move(*it));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  return !dropped.empty();
}

Result<bool> LanOfferInbox::save_while_receiving(const std::string& transfer_id, const LiveSaveMaker& make) {
  return lan_offer_save_while_receiving(table_, transfer_id, make);
}

bool LanOfferInbox::under_way(const std::string& transfer_id) {
  std::lock_guard hold(table_.lock);
  return table_.running.contains(transfer_id);
}

// The caller must hold table_.lock and be inside its own ServedReceipt, because its own receipt is
// in the count: 1 is just the caller, 2 means another runs beside it. An id among recent is enough
// by itself, whether or not another receipt still runs.
bool LanOfferInbox::superseded(const std::string& transfer_id) const {
  const auto served = serving_.find(transfer_id);
  return (served != serving_.end() && served->second > 1) ||
         std::find(table_.recent.begin(), table_.recent.end(), transfer_id) != table_.recent.end();
}

// Gives the time the sender still has to come back, or none when nothing is parked or the part's
// time has run out. A part parked exactly kParkedOfferLife ago has expired, and it is removed on
// the spot.
std::optional<std::chrono::milliseconds> LanOfferInbox::waiting_for_sender(const std::string& transfer_id) {
  const auto now = parts_.now();
  // Declared before the lock guard, so it is destroyed after it: locals go in reverse order.
  // Swapping the two would delete the file with the lock held.
  std::optional<ParkedLanOffer> expired;  // dropped outside the lock: it removes its spool file
  std::lock_guard hold(table_.lock);
  // Served again (its part taken up, or about to be): the receipt under way is not due.
  if (serving_.contains(transfer_id) || table_.running.contains(transfer_id))
    return std::chrono::duration_cast<std::chrono::milliseconds>(kParkedOfferLife);
  auto it = table_.parked.find(transfer_id);
  if (it == table_.parked.end()) return std::nullopt;
  if (now - it->second.parked_at >= kParkedOfferLife) {
    expired.emplace(std::move(it->second));
    table_.parked.erase(it);
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(kParkedOfferLife - (now - it->second.parked_at));
}

bool LanOfferInbox::cancel(const std::string& transfer_id) {
  WithdrawOutcome out = WithdrawOutcome::kNothing;
  {
    std::lock_guard hold(table_.lock);
    // The withdrawal and the mark are made under one hold. A running receipt that finds itself
    // withdrawn can then count on the mark when report_withdrawn asks where the cancel came from.
    out = lan_offer_withdraw(table_, transfer_id, std::nullopt);
    lan_offer_remember_cancelled_here(table_, transfer_id);
  }
  const bool queued = drop_queued(transfer_id, std::nullopt);
  return out != WithdrawOutcome::kNothing || queued;
}

void LanOfferInbox::drop_all() {
  // The ids are copied first, as cancel takes table_.lock itself and may change the parked map
  // during the walk.
  std::vector<std::string> parked;
  {
    std::lock_guard hold(table_.lock);
    for (const auto& [id, p] : table_.parked) parked.push_back(id);
  }
  for (const auto& id : parked) (void)cancel(id);
  (void)take_pending();
}

bool LanOfferInbox::was_withdrawn(const std::string& transfer_id) {
  std::lock_guard hold(table_.lock);
  return lan_offer_was_withdrawn(table_, transfer_id);
}

void LanOfferInbox::report_withdrawn(std::string_view id, std::string_view peer) {
  if (!parts_.on_withdrawn) return;
  bool here = false;
  {
    std::lock_guard hold(table_.lock);
    here = lan_offer_was_cancelled_here(table_, id);
  }
  parts_.on_withdrawn(id, peer, here);
}

Status LanOfferInbox::serve_withdraw(lan::Session& session, const std::string& id) {
  const std::string& peer = session.peer().device;
  WithdrawOutcome out = WithdrawOutcome::kNothing;
  {
    std::lock_guard hold(table_.lock);
    out = lan_offer_withdraw(table_, id, peer);
  }
  const bool queued = drop_queued(id, peer);
  log(fmt::format("lan: {} withdrew a file offer it cancelled", peer));
  report_withdrawn(id, peer);
  return lan_offer_write_withdrawn(session, out != WithdrawOutcome::kNothing || queued);
}

// True tells the caller to end quietly: the transfer lives on in another receipt or has ended
// whole, and an error report would mark it failed under the same id.
bool LanOfferInbox::gave_way(const std::string& transfer_id, std::string_view peer, const Error& failure) {
  {
    std::lock_guard hold(table_.lock);
    if (!superseded(transfer_id)) return false;
  }
  log(fmt::format("lan: receiving file offer from {} failed while another receipt of it runs: {}", peer,
                  failure.message()));
  return true;
}

// Refusals and a missing key come back as errors. A receipt that starts and then fails is logged
// and ended here with an ok status. Withdrawal is tested before failure, because a cancelled
// receipt also ends in an error and must not be reported as a failed one.
Status LanOfferInbox::serve(lan::Session& session) {
  const std::string& peer = session.peer().device;
  const std::uint32_t protocol = session.peer().version;
  const std::optional<crypto::Key32> key = parts_.session_key ? parts_.session_key() : std::nullopt;
  if (!key) {
    log(fmt::format("lan: file offer from {} but no vault key wired; dropping", peer));
    return Error("no session key for a file offer");
  }
  auto header = lan_offer_read_header(session);
  if (!header.ok()) {
    log(fmt::format("lan: receiving file offer from {} failed: {}", peer, header.error().message()));
    return {};
  }
  const FileOfferHeader& h = *header;
  // Handled before the slot and the place are claimed, so a withdrawal gets through even when the
  // inbox is full or busy.
  if (h.v == kFileOfferWithdraw) return serve_withdraw(session, h.transfer_id);
  const ServedReceipt served(table_, serving_, h.transfer_id);
  // Once the receipt's chunk buffers are gone, whichever way it ends.
  const GiveBackAtEnd give_back(h.size);
  const ReceiptSlot slot(receiving_);
  if (!slot.held()) {
    log(fmt::format("lan: file offer refused: too many concurrent transfers (from {})", peer));
    return Error("too many concurrent file offers");
  }
  std::error_code ec;
  // create_directories returns false for a folder that is already there, so the comma drops its
  // result and ec decides. A folder that cannot be made sends the offer to the memory receiver.
  const bool spool_usable = parts_.spool_folder && (std::filesystem::create_directories(*parts_.spool_folder, ec), !ec);
  // A whole-file offer arrives into memory whichever receiver takes it.
  const bool spooled = spool_usable && h.v != kFileOfferWhole;
  const std::optional<std::uint64_t> ticket = take_place(h, spooled);
  if (!ticket) return refuse_full(session, h);
  // The place is released when serve returns, after enqueue has put the offer in pending_. For a
  // moment the offer counts twice, which errs on the full side; released earlier, it would not
  // count at all and another could take its room.
  const QueuePlace place([this, size = h.size, spooled, t = *ticket] { release_place(size, spooled, t); });
  ReceiptReporter reporter(parts_);
  if (!spool_usable) {
    const MemoryReceiveOptions options{reporter.on_start(), reporter.on_progress(), &table_};
    Result<PendingLanOffer> received = lan_offer_receive_memory(session, crypto::key_view(*key), protocol, h, options);
    if (!received.ok()) {
      if (was_withdrawn(h.transfer_id)) {
        log(fmt::format("lan: file offer from {} was cancelled part-way", peer));
        report_withdrawn(h.transfer_id, peer);
        return {};
      }
      if (gave_way(h.transfer_id, peer, received.error())) return {};
      reporter.failed(received.error().message());
      enqueue(peer, std::move(received));
      return {};
    }
    const std::uint64_t size = received->size;
    enqueue(peer, std::move(received));
    reporter.received(h.transfer_id, size);
    return {};
  }
  if (!reserve_spool(h.transfer_id)) {
    log(fmt::format("lan: file offer refused: spool disk budget full (from {})", peer));
    return Error("spool budget full");
  }
  SpoolReceiveOptions options;
  options.spool_folder = *parts_.spool_folder;
  options.size_cap = kSpoolOfferMax;
  options.now = parts_.now;
  options.on_start = reporter.on_start();
  options.on_progress = reporter.on_progress();
  options.resume_save = parts_.resume_save;
  // Asked once a receipt: the key may come from the system's keyring.
  if (parts_.record_key) options.record_key = parts_.record_key();
  LanOfferReceipt receipt = lan_offer_receive_spooled(session, crypto::key_view(*key), protocol, table_, options, h);
  // Sits ahead of the outcome branches and their early returns, so the reservation taken above is
  // given back in all of them.
  release_spool();
  if (auto* got = std::get_if<LanOfferReceived>(&receipt)) {
    const std::uint64_t size = got->offer.size;
    enqueue(peer, std::move(got->offer));
    reporter.received(h.transfer_id, size);
  } else if (auto* saved = std::get_if<LanOfferSaved>(&receipt)) {
    log(fmt::format("lan: received file offer ({} bytes) from {} into the save folder", saved->summary.size, peer));
    reporter.received(h.transfer_id, saved->summary.size);
    if (saved->save->saved()) saved->save->saved()(saved->path, saved->summary.from_name, saved->summary.size);
    if (Status flushed = saved->save->settle(); !flushed.ok())
      log(fmt::format("lan: closing a saved file failed: {}", flushed.error().message()));
  } else if (std::holds_alternative<LanOfferAlreadyHave>(receipt)) {
    log(fmt::format("lan: {} re-offered a file this device already received; nothing to do", peer));
  } else if (auto* broken = std::get_if<LanOfferInterrupted>(&receipt)) {
    // Read now, because broken->parked may be moved into the table below and the log lines still
    // need the number.
    const std::uint64_t stored = broken->parked.stored;
    bool withdrawn = false, superseded_here = false;
    {
      // The tests and the parking share one hold. If the lock were dropped between them, a
      // withdrawal could slip in, find nothing to drop and leave the partial parked after all.
      std::lock_guard hold(table_.lock);
      // A withdrawal that came while the link broke: the partial goes instead of waiting. Another
      // receipt of the file under way (or ended whole) holds what the transfer has: this part goes,
      // and the other's row and progress stay its own.
      withdrawn = lan_offer_was_withdrawn(table_, h.transfer_id);
      superseded_here = !withdrawn && superseded(h.transfer_id);
      if (!withdrawn && !superseded_here) lan_pending_table_accept(table_, std::move(broken->parked), parts_.now());
    }
    if (withdrawn) {
      report_withdrawn(h.transfer_id, peer);
      return {};
    }
    if (superseded_here) {
      log(fmt::format("lan: file from {} stopped at chunk {} ({}) while another receipt of it runs; that one goes on",
                      peer, stored, broken->error.message()));
      return {};
    }
    log(fmt::format("lan: file from {} stopped at chunk {} of the transfer ({}); keeping the partial for resume", peer,
                    stored, broken->error.message()));
    if (parts_.on_parked) parts_.on_parked(h.transfer_id, broken->error.message());
  } else if (was_withdrawn(h.transfer_id)) {
    log(fmt::format("lan: file offer from {} was cancelled part-way", peer));
    report_withdrawn(h.transfer_id, peer);
  } else {
    Error failed = std::move(std::get<LanOfferFailed>(receipt).error);
    if (gave_way(h.transfer_id, peer, failed)) return {};
    reporter.failed(failed.message());
    enqueue(peer, std::move(failed));
  }
  return {};
}

}  // namespace kst::filesend
