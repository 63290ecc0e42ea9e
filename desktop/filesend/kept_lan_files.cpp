/*
 * Gives a whole received file its record in the spool folder and, once per run, turns the records
 * found there back into waiting entries. The restore gathers in one set the names of the spool
 * files still needed, from the whole files' records and from the partial receipts, and the sweep
 * at the end spares that set. So the sweep has to come last, and it is left out when the set may
 * be incomplete. Copies of LanFileKeeping share the `restored` flag through its shared pointer,
 * and with it the single run.
 */
#include "desktop/filesend/kept_lan_files.hpp"

#include <fmt/format.h>

#include <set>
#include <string>
#include <variant>

#include "core/filesend/partial_receipts.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

void say(const std::function<void(std::string_view)>& log, std::string_view line) {
  if (log) log(line);
}

}  // namespace

// Null stands for no folder, no key function, no key yet and a failed write alike. Only the last
// two are logged, and the caller queues the file in each case.
std::unique_ptr<kf::WaitingRecord> kept_lan_file_record(const LanFileKeeping& keeping, const kf::PendingLanOffer& offer,
                                                        std::uint64_t order,
                                                        const std::function<void(std::string_view)>& log) {
  if (!keeping.folder || !keeping.key) return nullptr;
  const std::optional<crypto::Key32> key = keeping.key();
  if (!key) {
    say(log, "lan file-send: no vault key to keep a received file across a restart; it waits in memory only");
    return nullptr;
  }
  auto kept = kf::waiting_offer_keep(*keeping.folder, crypto::key_view(*key), offer, order);
  if (!kept.ok()) {
    say(log, "lan file-send: could not keep a received file across a restart: " + kept.error().message());
    return nullptr;
  }
  return std::move(kept).value();
}

std::optional<std::vector<IncomingLanFile>> kept_lan_files_restore(const LanFileKeeping& keeping,
                                                                   const std::function<void(std::string_view)>& log,
                                                                   std::vector<kf::ParkedLanOffer>* partial) {
  if (!keeping.folder || keeping.restored->load()) return std::nullopt;
  // With no key function at all the restore still goes on: it reads no records and sweeps with an
  // empty set of names.
  const std::optional<crypto::Key32> key = keeping.key ? keeping.key() : std::nullopt;
  // Without the key no record opens, and the spool files they name must not be swept.
  if (keeping.key && !key) return std::nullopt;
  // Set only after the key check, so a call that comes too early does not use up the run. The
  // exchange lets just one of several simultaneous callers past, even if they all got through the
  // load above.
  if (keeping.restored->exchange(true)) return std::nullopt;
  std::vector<IncomingLanFile> out;
  std::set<std::string> named;
  if (key) {
    kf::KeptOffers kept = kf::waiting_offers_load(*keeping.folder, crypto::key_view(*key));
    if (kept.removed > 0)
      say(log, fmt::format("removed {} kept received file(s) that could not be brought back", kept.removed));
    for (kf::KeptOffer& k : kept.offers) {
      // The name is read before the offer is moved below. A body held as bytes has no spool file
      // to spare.
      if (const auto* spooled = std::get_if<kf::SpooledBody>(&k.offer.body))
        named.insert(spooled->file->path().filename().string());
      out.push_back({std::move(k.offer), OfferSource::kLan, std::move(k.record)});
    }
    if (!out.empty()) say(log, fmt::format("brought back {} received file(s) waiting to be saved", out.size()));
    if (const std::optional<crypto::Key32> parts_key = keeping.partial_key ? keeping.partial_key() : std::nullopt) {
      kf::PartialReceipts parts = kf::partial_receipts_load(*keeping.folder, crypto::key_view(*parts_key));
      // These names are spared even when the caller passed no `partial` to receive the entries.
      named.insert(parts.spared.begin(), parts.spared.end());
      if (parts.removed > 0)
        say(log, fmt::format("removed {} part-received file(s) too old or damaged to go on from", parts.removed));
      if (parts.unopened > 0)
        say(log, fmt::format("{} part-received file(s) do not open under this vault's key; kept for the hour a "
                             "sender is waited for",
                             parts.unopened));
      if (!parts.parked.empty())
        say(log,
            fmt::format("brought back {} part-received file(s) for their senders to go on with", parts.parked.size()));
      if (partial)
        for (kf::ParkedLanOffer& p : parts.parked) partial->push_back(std::move(p));
    }
    // Such a record may be under a key the vault's heal brings it to later: the spool files it
    // names are not known, so none is swept until every record opens or has aged out.
    if (kept.unopened > 0) {
      say(log, fmt::format("{} kept received file(s) do not open under this vault's key yet; they are kept for "
                           "the next start, and the spool is not swept",
                           kept.unopened));
      return out;
    }
  }
  const kf::SpoolSweep swept = kf::filesend_spool_sweep(*keeping.folder, named);
  if (swept.files > 0)
    say(log, fmt::format("swept {} stranded file-send spool file(s), {} bytes", swept.files, swept.bytes));
  return out;
}

}  // namespace kst::desktop::filesend
