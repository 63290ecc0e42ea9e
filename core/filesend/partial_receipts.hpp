#pragma once
// Spooled receipts broken off part-way, kept across a kill of this program: beside each spool file
// "kst-spool-<uuid>.spool" a sealed record "kst-part-<uuid>.rec" (core/filesend's sealed record
// form, under a key derived from the vault key) holds what reads its stored chunks back — the spool
// key and nonce prefix, the transfer, its sending device, the header facts a later offer is matched
// against, and the chunks confirmed on disk. It is written as the receipt parks and at a bounded
// pace while it runs, and goes with its spool file. The next start brings each one younger than
// the hour a parked receipt waits for its sender back as a parked receipt, which only a sender
// whose closing digest checks the whole file may continue (the offer's own keys died with the
// program).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/lan_offer_receive.hpp"

namespace kst::filesend {

// HKDF-SHA256 of the vault key under the partial records' own label.
crypto::Key32 partial_receipts_key(crypto::KeyView vault_key);

// The record's path beside `spool_file` ("kst-spool-<uuid>.spool" → "kst-part-<uuid>.rec"); none for
// a name that is not a spool file's.
std::optional<std::filesystem::path> partial_record_path(const std::filesystem::path& spool_file);

// Writes (replaces) the record of the receipt of `h` from `peer` whose first `stored` chunks (of
// `chunk_size`) are in `file`, sealed under its key and `spool_prefix`.
Status partial_receipt_keep(crypto::KeyView key, const FileOfferHeader& h, std::string_view peer,
                            std::uint32_t chunk_size, const SpoolFile& file, const NoncePrefix& spool_prefix,
                            std::uint64_t stored);

struct PartialReceipts {
  std::vector<ParkedLanOffer> parked;  // each owns its spool file again, and its record
  std::set<std::string> spared;        // the spool files (names) the start-up sweep must leave
  std::uint64_t removed = 0;           // records dropped with their spool files: stale, damaged, cut short
  std::uint64_t unopened = 0;          // records younger than the hour that do not open under the key
};
// Every record in `folder`. One that does not open under `key` is left with its spool file for as
// long as a parked receipt would wait; past that, and for one whose spool file no longer holds the
// chunks it names, both go. `steady_now` dates the receipts brought back (their wait is what is
// left of the hour since the record was written).
PartialReceipts partial_receipts_load(
    const std::filesystem::path& folder, crypto::KeyView key,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now(),
    std::chrono::steady_clock::time_point steady_now = std::chrono::steady_clock::now());

}  // namespace kst::filesend
