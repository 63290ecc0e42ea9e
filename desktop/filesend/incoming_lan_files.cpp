#include "desktop/filesend/incoming_lan_files.hpp"

#include <algorithm>
#include <variant>

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

std::uint64_t offer_memory_bytes(const kf::PendingLanOffer& offer) {
  const Bytes* bytes = std::get_if<Bytes>(&offer.body);
  return bytes ? std::max<std::uint64_t>(bytes->size(), offer.size) : 0;
}

std::uint64_t offer_spooled_bytes(const kf::PendingLanOffer& offer) {
  const kf::SpooledBody* spooled = std::get_if<kf::SpooledBody>(&offer.body);
  if (!spooled) return 0;
  const std::uint64_t chunks = kf::offer_chunk_count(offer.size, spooled->chunk_size ? spooled->chunk_size : 1);
  return saturating_add(offer.size, chunks > UINT64_MAX / 16 ? UINT64_MAX : chunks * 16);
}

bool IncomingLanFiles::room_for(const kf::WaitingLoad& ahead) const {
  std::lock_guard hold(lock_);
  std::uint64_t memory = ahead.memory, disk = ahead.spooled;
  for (const auto& e : entries_) {
    memory = saturating_add(memory, offer_memory_bytes(e.offer));
    disk = saturating_add(disk, offer_spooled_bytes(e.offer));
  }
  return entries_.size() + ahead.offers <= kIncomingFilesMax && memory <= kIncomingMemoryBudget &&
         disk <= kIncomingDiskBudget;
}

std::vector<RefusedOffer> IncomingLanFiles::admit(std::vector<IncomingLanFile> offers) {
  std::vector<RefusedOffer> refused;
  bool added = false;
  std::lock_guard hold(lock_);
  for (IncomingLanFile& o : offers) {
    const std::string& id = o.offer.transfer_id;
    if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.offer.transfer_id == id; }))
      continue;
    std::uint64_t memory = offer_memory_bytes(o.offer), disk = offer_spooled_bytes(o.offer);
    const bool in_memory = std::holds_alternative<Bytes>(o.offer.body);
    for (const auto& e : entries_) {
      memory = saturating_add(memory, offer_memory_bytes(e.offer));
      disk = saturating_add(disk, offer_spooled_bytes(e.offer));
    }
    std::string reason;
    if (entries_.size() >= kIncomingFilesMax)
      reason = "too many pending offers";
    else if (in_memory && memory > kIncomingMemoryBudget)
      reason = "pending offers would exceed the memory budget";
    else if (!in_memory && disk > kIncomingDiskBudget)
      reason = "pending offers would exceed the disk budget";
    if (!reason.empty()) {
      refused.push_back({id, o.offer.size, o.source, std::move(reason)});
      continue;  // the offer, and its spool file, go here
    }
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
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.offer.transfer_id == transfer_id; });
  if (it == entries_.end()) return Error("No such incoming file transfer.");
  if (at) *at = static_cast<std::size_t>(it - entries_.begin());
  IncomingLanFile entry = std::move(*it);
  entries_.erase(it);
  changes_->ring();
  return entry;
}

void IncomingLanFiles::clear() {
  std::vector<IncomingLanFile> dropped;  // dropped outside the lock: each removes its spool file
  {
    std::lock_guard hold(lock_);
    dropped.swap(entries_);
  }
  if (!dropped.empty()) changes_->ring();
}

bool IncomingLanFiles::drop_from(std::string_view transfer_id, std::string_view peer) {
  std::optional<IncomingLanFile> dropped;  // dropped outside the lock: it removes its spool file
  {
    std::lock_guard hold(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) {
      return e.source == OfferSource::kLan && e.offer.transfer_id == transfer_id && e.offer.peer == peer;
    });
    if (it == entries_.end()) return false;
    dropped.emplace(std::move(*it));
    entries_.erase(it);
  }
  changes_->ring();
  return true;
}

void IncomingLanFiles::put_back(IncomingLanFile entry, std::size_t at) {
  std::lock_guard hold(lock_);
  const std::string& id = entry.offer.transfer_id;
  if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.offer.transfer_id == id; })) return;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(std::min(at, entries_.size())), std::move(entry));
  changes_->ring();
}

}  // namespace kst::desktop::filesend
