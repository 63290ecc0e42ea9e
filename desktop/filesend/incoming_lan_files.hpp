#pragma once
// The files other own devices offered this one, waiting for the user to save or decline them:
// LAN offers the inbox received and folder offers found in this device's outbox. At most 32 wait,
// those held in memory at most 200 MiB together and the spooled ones at most 4 GiB on disk; an
// offer over a limit is refused (the caller tells the page). Entries keep their arrival order and
// no two share a transfer id. Dropping an entry removes its spool file. Every change of what
// `list()` answers rings `changes()`, so a page that shows the list needs no poll for it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "core/filesend/lan_offer_inbox.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "desktop/filesend/filesend_payloads.hpp"

namespace kst::desktop::filesend {

inline constexpr std::size_t kIncomingFilesMax = 32;
inline constexpr std::uint64_t kIncomingMemoryBudget = 209'715'200;
inline constexpr std::uint64_t kIncomingDiskBudget = 4'294'967'296;

enum class OfferSource { kLan, kFolder };

struct IncomingLanFile {
  ::kst::filesend::PendingLanOffer offer;
  OfferSource source = OfferSource::kLan;
};

// A refused offer: its id, declared size, source and the reason ("too many pending offers", ...).
struct RefusedOffer {
  std::string transfer_id;
  std::uint64_t size = 0;
  OfferSource source = OfferSource::kLan;
  std::string reason;
};

// Bytes an entry holds in memory (never less than its declared size), and on disk (the spool file:
// size + 16 per chunk).
std::uint64_t offer_memory_bytes(const ::kst::filesend::PendingLanOffer& offer);
std::uint64_t offer_spooled_bytes(const ::kst::filesend::PendingLanOffer& offer);

class IncomingLanFiles {
 public:
  // Whether these limits leave room for `ahead` (offers still in the inbox or being received)
  // beside the entries waiting here.
  bool room_for(const ::kst::filesend::WaitingLoad& ahead) const;
  // Adds the new offers in order (a pending id is dropped silently) and answers the refused ones.
  std::vector<RefusedOffer> admit(std::vector<IncomingLanFile> offers);
  // Every entry as the page sees it, oldest first.
  std::vector<IncomingLanOffer> list() const;
  // Takes the entry out ("No such incoming file transfer." when none); `at` gets its place.
  Result<IncomingLanFile> take(std::string_view transfer_id, std::size_t* at = nullptr);
  // Drops the entry of `transfer_id` that came over a LAN session from `peer`; whether there was
  // one (its spool file goes with it).
  bool drop_from(std::string_view transfer_id, std::string_view peer);
  // Puts an entry back where a failed save took it from (its place by arrival), unless an entry of
  // the same id arrived meanwhile.
  void put_back(IncomingLanFile entry, std::size_t at);
  // Drops every entry (their spool files go).
  void clear();
  // Rung after each change of the entries.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }

 private:
  mutable std::mutex lock_;
  std::vector<IncomingLanFile> entries_;
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
};

}  // namespace kst::desktop::filesend
