#pragma once
// The files another own device sent here that wait for the user, kept across a quit or a crash:
// each file that arrives whole gets a sealed record in the spool folder (core/filesend's
// waiting_offers) beside its spool file, and the next start brings every one back into the waiting
// list, in its order, before the spool folder is swept of what no record names. The records'
// key comes from the vault key; while there is none, nothing is brought back and nothing is swept,
// and the next call tries again.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/crypto/key.hpp"
#include "desktop/filesend/incoming_lan_files.hpp"

namespace kst::desktop::filesend {

struct LanFileKeeping {
  std::optional<std::filesystem::path> folder;  // the spool folder; none: files wait in memory only
  // The records' key (waiting_offers_key of the vault key), or none while no vault key is there.
  std::function<std::optional<crypto::Key32>()> key;
  // The partial receipts' records' key (partial_receipts_key of the vault key), there when `key` is.
  std::function<std::optional<crypto::Key32>()> partial_key;
  std::shared_ptr<std::atomic<bool>> restored = std::make_shared<std::atomic<bool>>(false);
};

// The record of a file that has just arrived whole (the `order`-th); none when files are not kept
// or its record could not be written (`log` says why: it then waits in memory only).
std::unique_ptr<::kst::filesend::WaitingRecord> kept_lan_file_record(const LanFileKeeping& keeping,
                                                                     const ::kst::filesend::PendingLanOffer& offer,
                                                                     std::uint64_t order,
                                                                     const std::function<void(std::string_view)>& log);

// Once per run, as soon as the key is there: the files the last run kept, oldest first, after the
// spool folder was swept of the spool files no record names. None: not now (no key yet, or done).
// The receipts the last run had broken off or was running when it was killed, kept by their own
// records (core/filesend/partial_receipts), go into `partial`, their spool files spared too.
std::optional<std::vector<IncomingLanFile>> kept_lan_files_restore(
    const LanFileKeeping& keeping, const std::function<void(std::string_view)>& log,
    std::vector<::kst::filesend::ParkedLanOffer>* partial = nullptr);

}  // namespace kst::desktop::filesend
