#pragma once
// The receiving side of LAN file offers. An offer ends as a PendingLanOffer waiting for the user:
// in memory (whole-file offers, and every offer when there is no spool folder) or in a spool file.
// A spool file holds the chunks re-sealed under a spool key that exists only in memory or in a
// sealed record (core/filesend's partial_receipts and waiting_offers), so the disk never sees the
// plaintext; it is size + 16 bytes per chunk when complete. A chunked receipt
// from a resumable session that breaks part-way is parked (at most 4, for up to an hour) and a
// later offer of the same transfer continues it from the chunks already stored.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"
#include "core/crypto/key.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/filesend/file_offer_header.hpp"
#include "core/filesend/lan_offer.hpp"
#include "core/filesend/live_save.hpp"
#include "core/lan/session.hpp"

namespace kst::filesend {

inline constexpr std::uint64_t kSpoolOfferMax = 2'147'483'648;
inline constexpr std::size_t kParkedOffersMax = 4;
inline constexpr std::size_t kRecentOfferIds = 64;
inline constexpr std::chrono::seconds kParkedOfferLife{3600};

// One spool file and its key. Dropping it deletes the file (and the record that keeps it as a
// partial receipt, when there is one) and wipes the key.
class SpoolFile {
 public:
  SpoolFile(std::filesystem::path path, const crypto::Key32& key) : path_(std::move(path)), key_(key) {}
  ~SpoolFile();
  SpoolFile(SpoolFile&& other) noexcept;
  SpoolFile& operator=(SpoolFile&&) = delete;
  SpoolFile(const SpoolFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  crypto::KeyView key() const { return crypto::key_view(key_); }
  // The file stays on disk (a record elsewhere names it and its key); the key here is wiped.
  void keep();

 private:
  std::filesystem::path path_;
  crypto::Key32 key_;
};

// "kst-spool-<uuid>.spool": the names the start-up sweep may remove.
bool spool_file_name_parse(std::string_view name);

// Removes the spool files a stopped process left (their keys died with it, or the records that
// name them are gone) but the `spared` ones (file names): how many, how large.
struct SpoolSweep {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
SpoolSweep filesend_spool_sweep(const std::filesystem::path& folder, const std::set<std::string>& spared = {});

struct SpooledBody {
  std::unique_ptr<SpoolFile> file;
  NoncePrefix spool_prefix{};
  std::uint32_t chunk_size = 0;
};

struct PendingLanOffer {
  std::string name, mime, transfer_id, from_name;
  std::string peer;  // the device id of the session it came on
  std::uint64_t size = 0;
  std::variant<Bytes, SpooledBody> body;
  // The sender's digest of the whole file (chunked offers from protocol 22): the save checks the
  // file against it before publishing. None: the sender sent none.
  std::optional<crypto::Bytes32> digest;
};

// A received file whose content is not what its sender's digest says (a source rewritten under a
// send, a spool that lost its order): never published.
Error offer_digest_mismatch_error();

struct LanOfferSummary {
  std::string name, mime, transfer_id, from_name;
  std::uint64_t size = 0;
};

// A broken spooled receipt kept for the sender's next attempt.
struct ParkedLanOffer {
  FileOfferHeader header;
  std::string peer;  // the sending device: only it may continue or withdraw the receipt
  NoncePrefix offer_prefix{};
  std::uint32_t chunk_size = 0;
  std::unique_ptr<SpoolFile> file;
  std::unique_ptr<std::ofstream> out;  // set back to the stored chunks when the receipt resumes
  NoncePrefix spool_prefix{};
  std::uint64_t stored = 0;
  std::chrono::steady_clock::time_point parked_at;
  // The user's Save, given before the link broke or while the receipt waits: the chunks stored
  // are in its temporary (not the spool) once it has started.
  std::unique_ptr<LiveSave> live;
  // Brought back from its record after a restart (core/filesend/partial_receipts): the offer's
  // keys died with the program, so only a sender whose closing digest checks the whole continues it.
  bool from_record = false;
};

// A spooled receipt under way: its sender, and the flag that stops it before its next chunk.
struct RunningLanOffer {
  std::string peer;
  std::shared_ptr<std::atomic<bool>> stop;
  // A spooled receipt's: where the user's Save reaches it (a receipt into memory has none).
  std::shared_ptr<LiveSaveHandoff> save;
  LanOfferSummary summary;
  // Ends the receipt's link (a spooled receipt's): a read stalled on a link that broke unseen
  // returns at once, and the chunks stored are parked.
  std::function<void()> cut;
};

// One per LAN node. Its lock is held only for table work, never across network or disk work.
struct LanOfferTable {
  std::mutex lock;
  std::deque<std::string> recent;          // transfer ids whose resumable receipt completed
  std::deque<std::string> withdrawn;       // transfer ids cancelled part-way: offered again, refused
  std::deque<std::string> cancelled_here;  // those of them this device's user cancelled
  std::map<std::string, ParkedLanOffer> parked;
  std::map<std::string, RunningLanOffer> running;
  // Told under the lock as a receipt parks or stops running.
  std::condition_variable changed;
};

// Table operations; the caller holds table.lock.
void lan_offer_prune_expired(LanOfferTable& table, std::chrono::steady_clock::time_point now);
void lan_pending_table_accept(LanOfferTable& table, ParkedLanOffer entry, std::chrono::steady_clock::time_point now);
void lan_pending_table_remove(LanOfferTable& table, const std::string& transfer_id);

enum class WithdrawOutcome : std::uint8_t {
  kNothing,   // no receipt of that transfer (from that sender) is running or parked
  kDropped,   // a parked receipt was dropped, its spool file with it
  kStopping,  // a running receipt stops before its next chunk
};
// Cancels the receipt of `transfer_id` part-way: by its sender (`peer`, whose device id must be the
// receipt's) or by this device (no peer). The id is remembered — a later offer of the transfer is
// refused, and a receipt that broke just before is not parked — unless another device's receipt
// holds it.
WithdrawOutcome lan_offer_withdraw(LanOfferTable& table, const std::string& transfer_id,
                                   std::optional<std::string_view> peer);
bool lan_offer_was_withdrawn(const LanOfferTable& table, std::string_view transfer_id);
// The user's Save of a spooled receipt still under way (running, or parked for its sender): `make`
// builds the save for the receipt's file (outside the table's lock), the receipt takes it, and the
// file goes into the save folder as it arrives. False when no such receipt is under way (it may be
// whole and waiting for the user, or end meanwhile: the save made is then dropped) or one already
// has a Save; `make`'s failure as it is.
using LiveSaveMaker = std::function<Result<std::unique_ptr<LiveSave>>(const LanOfferSummary& file)>;
Result<bool> lan_offer_save_while_receiving(LanOfferTable& table, const std::string& transfer_id,
                                            const LiveSaveMaker& make);
// A cancel by this device's user, told apart from the sender's withdrawal when it is reported.
void lan_offer_remember_cancelled_here(LanOfferTable& table, const std::string& transfer_id);
bool lan_offer_was_cancelled_here(const LanOfferTable& table, std::string_view transfer_id);

struct LanOfferReceived {
  PendingLanOffer offer;
};
struct LanOfferAlreadyHave {};
struct LanOfferInterrupted {
  Error error;
  ParkedLanOffer parked;
};
struct LanOfferFailed {
  Error error;
};
// Saved as it arrived: the file is at `path`, checked; the receipt's owner calls the save's report
// (`LiveSave::saved`), then settles it.
struct LanOfferSaved {
  LanOfferSummary summary;
  std::filesystem::path path;
  std::unique_ptr<LiveSave> save;
};
using LanOfferReceipt =
    std::variant<LanOfferReceived, LanOfferAlreadyHave, LanOfferInterrupted, LanOfferFailed, LanOfferSaved>;

// How long a new offer of a transfer whose earlier receipt from the same device still runs (its
// link broke unseen: the sender dialled again) waits for that receipt, cut, to park its chunks.
inline constexpr std::chrono::seconds kStalledReceiptWait{3};

struct SpoolReceiveOptions {
  std::filesystem::path spool_folder;
  std::uint64_t size_cap = kSpoolOfferMax;
  std::function<void(const LanOfferSummary&)> on_start;
  // Bytes stored, told from the receipt's writer after each chunk (and once more at the end).
  ProgressSink on_progress;
  // The monotonic clock (a test's own).
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // A transfer this device holds nothing of in memory may still be partly saved from before a
  // restart: the Save the user gave, its temporary holding the chunks that came then
  // (LiveSave::resume). None: not. Asked only of a sender whose closing digest checks the whole.
  std::function<std::unique_ptr<LiveSave>(const LanOfferSummary& file, std::uint32_t chunk_size)> resume_save;
  // The key of the partial receipts' records (partial_receipts_key of the vault key), or none: a
  // receipt's stored chunks are then not kept across a kill of this program.
  std::optional<crypto::Key32> record_key;
};

// How often at most a running receipt's record is written again as its stored chunks grow (and
// once more as it parks): a kill loses at most this much of what had arrived.
inline constexpr std::chrono::seconds kPartialRecordPace{2};

// A chunked receipt into memory as a spooled one runs: it reports its start once its key is open
// and the bytes opened after each chunk, and, given the node's table, it is listed there as running
// for as long as it runs, so that a withdrawal (by its sender or by this device) stops it before its
// next chunk and a withdrawn id is refused. A whole-file offer (one frame) reports nothing.
struct MemoryReceiveOptions {
  std::function<void(const LanOfferSummary&)> on_start;
  ProgressSink on_progress;
  LanOfferTable* table = nullptr;
};

// The operation frame has been read; everything after it. Whole-file and chunked offers up to
// 52,428,800 bytes, never resumed (the fallback when there is no spool folder).
Result<PendingLanOffer> lan_offer_receive_memory(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol);
LanOfferReceipt lan_offer_receive_spooled(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                          LanOfferTable& table, const SpoolReceiveOptions& options);
// The same after the caller has read the offer's header `h` itself.
Result<PendingLanOffer> lan_offer_receive_memory(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                                 const FileOfferHeader& h, const MemoryReceiveOptions& options = {});
LanOfferReceipt lan_offer_receive_spooled(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                          LanOfferTable& table, const SpoolReceiveOptions& options,
                                          const FileOfferHeader& h);

}  // namespace kst::filesend
