#pragma once
// The files other own devices offered this one, waiting for the user to save or decline them:
// LAN offers the inbox received and folder offers found in this device's outbox. At most 32 wait,
// those held in memory at most 200 MiB together and the spooled ones at most 4 GiB on disk.
// Entries keep their arrival order and no two share a transfer id. Dropping an entry removes its
// spool file, and the record that keeps it across a quit (core/filesend/waiting_offers): at the
// program's stop both stay on disk, for the next start. Every change of what `list()` answers rings
// `changes()`, so a page that shows the list needs no poll for it.
//
// A LAN offer is admitted once, by its header, before any of its bytes: it takes a place, counted
// as its entry will be (a spool file's bytes with the 16-byte tag of each chunk), and the file that
// arrives whole goes into the list whatever came meanwhile. Everything else that takes room counts
// the places too: a folder offer is refused when the entries and the places leave none, and a file
// taken out for a save keeps its room until the save has ended, so a failed save puts it back
// without passing a limit.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/result.hpp"
#include "core/filesend/lan_offer_inbox.hpp"
#include "core/filesend/lan_offer_receive.hpp"
#include "core/filesend/waiting_offers.hpp"
#include "desktop/filesend/filesend_payloads.hpp"

namespace kst::desktop::filesend {

inline constexpr std::size_t kIncomingFilesMax = 32;
inline constexpr std::uint64_t kIncomingMemoryBudget = 209'715'200;
inline constexpr std::uint64_t kIncomingDiskBudget = 4'294'967'296;

enum class OfferSource { kLan, kFolder };

struct IncomingLanFile {
  ::kst::filesend::PendingLanOffer offer;
  OfferSource source = OfferSource::kLan;
  // The record that brings it back after a quit or a crash; none: it waits in memory only.
  std::unique_ptr<::kst::filesend::WaitingRecord> record;
};

// A refused folder offer: its id, declared size and the reason ("too many pending offers", ...).
struct RefusedOffer {
  std::string transfer_id;
  std::uint64_t size = 0;
  OfferSource source = OfferSource::kLan;
  std::string reason;
};

// The room a file takes: its bytes in memory (never less than its declared size), or on disk in
// its spool file (size + 16 per chunk).
struct OfferLoad {
  std::uint64_t memory = 0;
  std::uint64_t spooled = 0;
};
std::uint64_t spooled_size(std::uint64_t size, std::uint32_t chunk_size);
OfferLoad offer_load(const ::kst::filesend::PendingLanOffer& offer);
// The room an offer asks for by its header.
OfferLoad offer_load(const ::kst::filesend::OfferPlace& offer);

class IncomingLanFiles {
 public:
  using Ticket = std::uint64_t;

  // A place for an offer whose bytes are still to come: a ticket (never 0) when the limits leave
  // room for `load` beside every entry and every other place, else 0.
  Ticket place(const OfferLoad& load);
  // The place goes (the receipt has ended; its file, if it arrived, is an entry by now).
  void release(Ticket ticket);
  // Adds the new offers in order (a pending id is dropped silently) and answers the refused ones.
  // A LAN offer had its place from its header and is never refused; a folder offer is admitted
  // when there is room for it, and never again once taken out (a poll's scan may have read its
  // outbox file just before a save or a decline took it and removed the file).
  std::vector<RefusedOffer> admit(std::vector<IncomingLanFile> offers);
  // Every entry as the page sees it, oldest first.
  std::vector<IncomingLanOffer> list() const;
  // Takes the entry out ("No such incoming file transfer." when none); `at` gets its place.
  Result<IncomingLanFile> take(std::string_view transfer_id, std::size_t* at = nullptr);

  // An entry taken out for a save, its room still held.
  struct Taken {
    IncomingLanFile entry;
    std::size_t at = 0;
    Ticket held = 0;
  };
  Result<Taken> take_for_save(std::string_view transfer_id);
  // Puts a file whose save failed back where it was (its place by arrival), unless an entry of the
  // same id arrived meanwhile, and lets go of the room it held.
  void put_back(Taken taken);

  // Drops the entry of `transfer_id` that came over a LAN session from `peer`; whether there was
  // one (its spool file goes with it).
  bool drop_from(std::string_view transfer_id, std::string_view peer);
  // Drops every entry (their spool files go).
  void clear();
  // Rung after each change of the entries.
  const std::shared_ptr<ChangeBell>& changes() const { return changes_; }

  // The program stops: every entry kept by a record stays on disk, spool file and all, for the next
  // start to bring back.
  void keep_on_disk();
  // The transfer ids of the files that came over a LAN session, oldest first.
  std::vector<std::string> lan_ids() const;
  // The place in the arrival order of a file that arrives at `now_ms`: after every other, in this
  // run and the last ones.
  std::uint64_t next_order(std::uint64_t now_ms);

 private:
  // Why `load` does not fit beside the entries and the places, or nothing. Under lock_.
  std::optional<std::string> refusal(const OfferLoad& load) const;

  mutable std::mutex lock_;
  std::vector<IncomingLanFile> entries_;
  std::map<Ticket, OfferLoad> places_;
  std::set<std::string, std::less<>> folder_taken_;  // folder offers taken out, and not put back
  Ticket next_ticket_ = 1;
  std::uint64_t last_order_ = 0;
  bool kept_on_disk_ = false;  // the program stops: every entry stays on disk
  const std::shared_ptr<ChangeBell> changes_ = std::make_shared<ChangeBell>();
};

}  // namespace kst::desktop::filesend
