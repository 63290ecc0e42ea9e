/*
 * Holds the files other devices have offered until the user saves or declines them, and limits how
 * many wait and how much memory and disk they may use. Room is counted over two sets under one
 * lock: the waiting entries, and numbered places that reserve room for a file not in the list. An
 * offer enters through admit and leaves through take, take_for_save, drop_from or clear. A file
 * taken for saving leaves a place behind, which release frees after the save or put_back trades
 * for the entry again. Changes to the list ring the change bell.
 */
#include "desktop/filesend/incoming_lan_files.hpp"

#include <algorithm>
#include <variant>

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

// Compares before adding, so the sum cannot wrap to a small number that would pass a budget: with
// a two below UINT64_MAX and b at 5, 5 > 2 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

bool same_id(const IncomingLanFile& e, std::string_view id) { return e.offer.transfer_id == id; }

// The entry's record and spool file stay on disk when it is dropped.
void keep_entry(IncomingLanFile& e) {
  // An entry without a record is left alone, spool file included; a body held in memory has no
  // file to keep.
  if (!e.record) return;
  e.record->keep();
  if (auto* spooled = std::get_if<kf::SpooledBody>(&e.offer.body); spooled && spooled->file) spooled->file->keep();
}

}  // namespace

// The size on disk is the content plus one tag for each chunk. A chunk size of 0 counts as 1, and
// a product too large for 64 bits becomes UINT64_MAX, which no smaller budget admits.
std::uint64_t spooled_size(std::uint64_t size, std::uint32_t chunk_size) {
  const std::uint64_t chunks = kf::offer_chunk_count(size, chunk_size ? chunk_size : 1);
  return saturating_add(size, chunks > UINT64_MAX / kf::kChunkTagSize ? UINT64_MAX : chunks * kf::kChunkTagSize);
}

OfferLoad offer_load(const kf::PendingLanOffer& offer) {
  // The larger of the real and the stated size counts, so an offer that states too little still
  // uses up its true share.
  if (const Bytes* bytes = std::get_if<Bytes>(&offer.body))
    return {std::max<std::uint64_t>(bytes->size(), offer.size), 0};
  const auto& spooled = std::get<kf::SpooledBody>(offer.body);
  return {0, spooled_size(offer.size, spooled.chunk_size)};
}

OfferLoad offer_load(const kf::OfferPlace& offer) {
  if (offer.spooled) return {0, spooled_size(offer.size, offer.chunk_size)};
  return {offer.size, 0};
}

// Gives the reason there is no room for the load, or nothing if it fits. The caller holds the
// lock.
std::optional<std::string> IncomingLanFiles::refusal(const OfferLoad& load) const {
  std::uint64_t memory = load.memory, disk = load.spooled;
  for (const auto& e : entries_) {
    const OfferLoad held = offer_load(e.offer);
    memory = saturating_add(memory, held.memory);
    disk = saturating_add(disk, held.spooled);
  }
  for (const auto& [ticket, held] : places_) {
    memory = saturating_add(memory, held.memory);
    disk = saturating_add(disk, held.spooled);
  }
  if (entries_.size() + places_.size() >= kIncomingFilesMax) return "too many pending offers";
  // A budget is checked only if the new load draws on it, so a spooled file is not turned away
  // because memory is full.
  if (load.memory > 0 && memory > kIncomingMemoryBudget) return "pending offers would exceed the memory budget";
  if (load.spooled > 0 && disk > kIncomingDiskBudget) return "pending offers would exceed the disk budget";
  return std::nullopt;
}

IncomingLanFiles::Ticket IncomingLanFiles::place(const OfferLoad& load) {
  std::lock_guard hold(lock_);
  // Ticket 0 stands for a refusal. The check and the reservation share one lock, so two callers
  // cannot both get the last room.
  if (refusal(load)) return 0;
  const Ticket ticket = next_ticket_++;
  places_.emplace(ticket, load);
  return ticket;
}

void IncomingLanFiles::release(Ticket ticket) {
  std::lock_guard hold(lock_);
  places_.erase(ticket);
}

std::vector<RefusedOffer> IncomingLanFiles::admit(std::vector<IncomingLanFile> offers) {
  std::vector<RefusedOffer> refused;
  std::vector<IncomingLanFile> dropped;  // dropped outside the lock: each removes its spool file
  bool added = false;
  // Locals are destroyed in reverse order, so declaring the lock after the dropped entries
  // releases it before they delete their files.
  std::lock_guard hold(lock_);
  for (IncomingLanFile& o : offers) {
    const std::string& id = o.offer.transfer_id;
    if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return same_id(e, id); })) {
      dropped.push_back(std::move(o));
      continue;
    }
    // A folder offer the user has already taken may be read from the folder again; without this it
    // would return to the list.
    if (o.source == OfferSource::kFolder && folder_taken_.contains(id)) continue;
    if (o.source == OfferSource::kFolder)
      if (auto reason = refusal(offer_load(o.offer))) {
        // The limits are checked here for folder offers alone. A refused id is not remembered, so
        // a later call can admit it once there is room.
        refused.push_back({id, o.offer.size, o.source, std::move(*reason)});
        continue;
      }
    if (kept_on_disk_) keep_entry(o);
    entries_.push_back(std::move(o));
    added = true;
  }
  if (added) changes_->ring();
  return refused;
}

std::vector<IncomingLanOffer> IncomingLanFiles::list() const {
  std::lock_guard hold(lock_);
  std::vector<IncomingLanOffer> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_)
    out.push_back({e.offer.transfer_id, e.offer.name, e.offer.mime, e.offer.size, e.offer.from_name});
  return out;
}

Result<IncomingLanFile> IncomingLanFiles::take(std::string_view transfer_id, std::size_t* at) {
  std::lock_guard hold(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return same_id(e, transfer_id); });
  if (it == entries_.end()) return Error("No such incoming file transfer.");
  if (at) *at = static_cast<std::size_t>(it - entries_.begin());
  // The id has to be noted before the entry is moved from on the next line.
  if (it->source == OfferSource::kFolder) folder_taken_.insert(it->offer.transfer_id);
  IncomingLanFile entry = std::move(*it);
  entries_.erase(it);
  changes_->ring();
  return entry;
}

// Unlike take, this keeps the file's room reserved while it is being saved: one entry becomes one
// place with the same load, so no new offer can fill the gap. The caller must end with release or
// put_back, or the place counts on.
Result<IncomingLanFiles::Taken> IncomingLanFiles::take_for_save(std::string_view transfer_id) {
  std::lock_guard hold(lock_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return same_id(e, transfer_id); });
  if (it == entries_.end()) return Error("No such incoming file transfer.");
  if (it->source == OfferSource::kFolder) folder_taken_.insert(it->offer.transfer_id);
  Taken taken{std::move(*it), static_cast<std::size_t>(it - entries_.begin()), next_ticket_++};
  entries_.erase(it);
  places_.emplace(taken.held, offer_load(taken.entry.offer));
  changes_->ring();
  return taken;
}

void IncomingLanFiles::put_back(Taken taken) {
  std::optional<IncomingLanFile> dropped;  // dropped outside the lock: it removes its spool file
  std::lock_guard hold(lock_);
  places_.erase(taken.held);
  const std::string& id = taken.entry.offer.transfer_id;
  // The offer waits again, so its id must no longer be blocked.
  if (taken.entry.source == OfferSource::kFolder) folder_taken_.erase(id);
  if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return same_id(e, id); })) {
    dropped.emplace(std::move(taken.entry));
    return;
  }
  // The list may have shrunk meanwhile: an entry taken from index 2 goes to index 1, the end, if
  // only one is left.
  const auto at = static_cast<std::ptrdiff_t>(std::min(taken.at, entries_.size()));
  entries_.insert(entries_.begin() + at, std::move(taken.entry));
  changes_->ring();
}

void IncomingLanFiles::clear() {
  std::vector<IncomingLanFile> dropped;  // dropped outside the lock: each removes its spool file
  {
    std::lock_guard hold(lock_);
    dropped.swap(entries_);
  }
  if (!dropped.empty()) changes_->ring();
}

void IncomingLanFiles::keep_on_disk() {
  std::lock_guard hold(lock_);
  kept_on_disk_ = true;  // a file a session still hands over as the program ends is kept too
  for (auto& e : entries_) keep_entry(e);
}

std::vector<std::string> IncomingLanFiles::lan_ids() const {
  std::lock_guard hold(lock_);
  std::vector<std::string> out;
  for (const auto& e : entries_)
    if (e.source == OfferSource::kLan) out.push_back(e.offer.transfer_id);
  return out;
}

// The numbers strictly rise even if the clock stands still or steps back: at 5 ms the first call
// gives 5120 and the second 5121, and at 6 ms comes 6144.
std::uint64_t IncomingLanFiles::next_order(std::uint64_t now_ms) {
  std::lock_guard hold(lock_);
  // Milliseconds apart across runs, one apart within one.
  last_order_ = std::max(last_order_ + 1, now_ms << 10);
  return last_order_;
}

bool IncomingLanFiles::drop_from(std::string_view transfer_id, std::string_view peer) {
  std::optional<IncomingLanFile> dropped;  // dropped outside the lock: it removes its spool file
  {
    std::lock_guard hold(lock_);
    // The peer must match too, so a device can withdraw only a file it sent itself, not one that
    // another device offered under the same id.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
      return e.source == OfferSource::kLan && same_id(e, transfer_id) && e.offer.peer == peer;
    });
    if (it == entries_.end()) return false;
    dropped.emplace(std::move(*it));
    entries_.erase(it);
  }
  changes_->ring();
  return true;
}

}  // namespace kst::desktop::filesend
