#pragma once
// Files that arrived whole from another own device and wait for the user's Save or Decline, kept
// across a quit or a crash: one sealed record per file in the spool folder, "kst-wait-<uuid>.rec",
// written once as the file joins the waiting list and removed as it leaves. A record holds what the
// offer says of the file, its sender and its digest, and either the spool file it names together
// with that file's spool key (the spool itself never sees the plaintext) or, for a file held in
// memory, its bytes. Each is 24 random nonce bytes and the XChaCha20-Poly1305 seal of its contents
// with the record's name as associated data, under a key derived from the vault key that is never
// the vault key itself.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/lan_offer_receive.hpp"

namespace kst::filesend {

// A sealed record file: 24 random nonce bytes and the XChaCha20-Poly1305 seal of `plaintext` under
// `key`, the file's name as associated data, written whole in place of the old one.
Status sealed_record_write(const std::filesystem::path& folder, crypto::KeyView key, const std::string& name,
                           ByteView plaintext);
// Its plaintext (at most `max` bytes), or none when it is not there or does not open under `key`.
std::optional<Bytes> sealed_record_read(const std::filesystem::path& folder, crypto::KeyView key,
                                        const std::string& name, std::size_t max);

// HKDF-SHA256 of the vault key under the records' own label.
crypto::Key32 waiting_offers_key(crypto::KeyView vault_key);

// "kst-wait-<uuid>.rec": the names a record may have.
bool waiting_record_name_parse(std::string_view name);

// One record on disk, removed when this is dropped unless kept (the program quits and the file
// waits for the next start).
class WaitingRecord {
 public:
  WaitingRecord(std::filesystem::path folder, std::string name) : folder_(std::move(folder)), name_(std::move(name)) {}
  ~WaitingRecord();
  WaitingRecord(const WaitingRecord&) = delete;
  WaitingRecord& operator=(const WaitingRecord&) = delete;
  const std::string& name() const { return name_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path folder_;
  std::string name_;
  bool kept_ = false;
};

// Writes the record of `offer`, which arrived `order`-th (records come back in that order): the
// record, whose drop removes it.
Result<std::unique_ptr<WaitingRecord>> waiting_offer_keep(const std::filesystem::path& folder, crypto::KeyView key,
                                                          const PendingLanOffer& offer, std::uint64_t order);

struct KeptOffer {
  std::unique_ptr<WaitingRecord> record;
  PendingLanOffer offer;  // a spooled one owns its spool file again
  std::uint64_t order = 0;
};
struct KeptOffers {
  std::vector<KeptOffer> offers;  // in their order
  std::uint64_t removed = 0;      // records that no longer open, or whose spool file is gone or cut short
  std::uint64_t unopened = 0;     // records left in place that do not open under the key given
};
// A record that does not open under the key given is left in place this long: it may be sealed
// under a key the vault's heal has not brought it to yet (a rekey the program did not live through).
inline constexpr std::chrono::hours kWaitingRecordUnopenedKeep{24 * 14};
// Every record in `folder`, its file whole again. A record whose spool file is not there at its full
// size is removed; one that does not open under `key` is left in place (`unopened`) until it is
// older than kWaitingRecordUnopenedKeep at `now`, then removed.
KeptOffers waiting_offers_load(const std::filesystem::path& folder, crypto::KeyView key,
                               std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// After a vault rekey: every record that opens under `old_key` is sealed again under `new_key`
// (both records' keys); the first failure is returned once every record has had its turn.
Status waiting_offers_reseal(const std::filesystem::path& folder, crypto::KeyView old_key, crypto::KeyView new_key);

}  // namespace kst::filesend
