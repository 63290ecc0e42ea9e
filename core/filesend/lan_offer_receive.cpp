#include "core/filesend/lan_offer_receive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "core/base/ordered_pipeline.hpp"
#include "core/base/secret.hpp"
#include "core/crypto/blake3.hpp"
#include "core/crypto/random.hpp"
#include "core/crypto/uuid.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"
#include "core/filesend/partial_receipts.hpp"

namespace kst::filesend {
namespace {

constexpr std::string_view kSpoolPrefix = "kst-spool-";
constexpr std::string_view kSpoolSuffix = ".spool";

Error io_error(IoKind kind, std::string text) {
  return core_error(CoreError::from_io(io_failure(kind, std::move(text))));
}

LanOfferSummary summary_of(const FileOfferHeader& h) { return {h.name, h.mime, h.transfer_id, h.from_name, h.size}; }

PendingLanOffer pending_of(const FileOfferHeader& h, const lan::Session& s) {
  PendingLanOffer p;
  p.name = h.name;
  p.mime = h.mime;
  p.transfer_id = h.transfer_id;
  p.from_name = h.from_name;
  p.peer = s.peer().device;
  p.size = h.size;
  return p;
}

Error withdrawn_error() { return core_error(CoreError::plain(CoreErrorCode::kCancelled)); }

// The closing digest a session of `protocol` carries after the last chunk, or none before 22.
Result<std::optional<crypto::Bytes32>> closing_digest(lan::Session& s, std::uint32_t protocol) {
  if (protocol < kDigestOfferProtocol) return std::optional<crypto::Bytes32>();
  KST_TRY(const crypto::Bytes32 digest, lan_offer_read_digest(s));
  return std::optional<crypto::Bytes32>(digest);
}

void remember_id(std::deque<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  while (ids.size() > kRecentOfferIds) ids.pop_front();
}

// The receipt's place in the running table, for exactly as long as it runs.
class RunningEntry {
 public:
  // `summary`: a spooled receipt's, which the user's Save may reach while it runs.
  // `session`: a spooled receipt's, which a later offer of the same transfer may cut.
  RunningEntry(LanOfferTable& table, const std::string& id, std::string peer,
               std::optional<LanOfferSummary> summary = std::nullopt, lan::Session* session = nullptr)
      : table_(table),
        id_(id),
        stop_(std::make_shared<std::atomic<bool>>(false)),
        save_(summary ? std::make_shared<LiveSaveHandoff>() : nullptr) {
    std::function<void()> cut;
    if (session) cut = [session] { session->stream().interrupt(); };
    std::lock_guard hold(table_.lock);
    table_.running.insert_or_assign(
        id_, RunningLanOffer{std::move(peer), stop_, save_, summary.value_or(LanOfferSummary{}), std::move(cut)});
  }
  ~RunningEntry() {
    std::lock_guard hold(table_.lock);
    // A second receipt of the same id may have taken the slot since; it keeps it.
    if (auto it = table_.running.find(id_); it != table_.running.end() && it->second.stop == stop_)
      table_.running.erase(it);
    table_.changed.notify_all();
  }
  RunningEntry(const RunningEntry&) = delete;
  RunningEntry& operator=(const RunningEntry&) = delete;
  const std::atomic<bool>& stop() const { return *stop_; }
  LiveSaveHandoff& save() const { return *save_; }

 private:
  LanOfferTable& table_;
  std::string id_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<LiveSaveHandoff> save_;
};

// A chunk's plaintext must be exactly what its place in the file leaves.
Status check_chunk_length(std::uint64_t expected, std::uint64_t actual) {
  if (actual < expected) return core_error(CoreError::truncated(expected, actual));
  if (actual > expected) return core_error(CoreError::too_large(actual, expected));
  return {};
}

// The record that keeps a spooled receipt's stored chunks across a kill of this program, written
// again as they grow at most once per kPartialRecordPace (and as the receipt parks), never per
// chunk; dropped once the chunks go into the user's Save or the file is whole.
class PartialKeeper {
 public:
  // `kept`: whether the receipt is kept at all (a key is there, and its sender's closing digest
  // will check a whole resumed under keys it no longer has).
  PartialKeeper(const SpoolReceiveOptions& options, bool kept, const FileOfferHeader& h, std::string_view peer,
                std::uint32_t chunk_size, const SpoolFile& file, const NoncePrefix& spool_prefix)
      : options_(options),
        kept_(kept && options.record_key),
        h_(h),
        peer_(peer),
        chunk_size_(chunk_size),
        file_(file),
        spool_prefix_(spool_prefix) {}
  void grew(std::uint64_t stored) {
    if (!kept_) return;
    const auto now = options_.now();
    if (last_ && now - *last_ < kPartialRecordPace) return;
    write(stored, now);
  }
  void parked(std::uint64_t stored) {
    if (kept_) write(stored, options_.now());
  }
  void drop() const {
    std::error_code ignored;
    if (const auto path = partial_record_path(file_.path())) std::filesystem::remove(*path, ignored);
  }

 private:
  void write(std::uint64_t stored, std::chrono::steady_clock::time_point now) {
    last_ = now;
    // A record not written leaves the one before (fewer chunks, all still there) or none: a kill
    // then costs what came since, never a chunk read back that is not there.
    (void)partial_receipt_keep(crypto::key_view(*options_.record_key), h_, peer_, chunk_size_, file_, spool_prefix_,
                               stored);
  }

  const SpoolReceiveOptions& options_;
  bool kept_;
  const FileOfferHeader& h_;
  std::string_view peer_;
  std::uint32_t chunk_size_;
  const SpoolFile& file_;
  const NoncePrefix& spool_prefix_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

struct NewSpool {
  std::unique_ptr<SpoolFile> file;
  std::unique_ptr<std::ofstream> out;
  NoncePrefix prefix{};
};

Result<NewSpool> spool_offer_create(const std::filesystem::path& folder, std::uint32_t chunk_size) {
  if (chunk_size < kFileOfferChunkMin || chunk_size > kFileOfferChunkMax)
    return core_error(CoreError::malformed_clip("spooled offer has an out-of-range chunk size"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return io_error(IoKind::kOther, "create " + folder.string() + ": " + ec.message());
  crypto::Key32 key;
  if (auto r = crypto::random_fill(key.span()); !r.ok()) return to_core_error(std::move(r).error());
  auto prefix = crypto::random_bytes12();
  if (!prefix.ok()) return to_core_error(std::move(prefix).error());
  auto id = crypto::uuid_v4();
  if (!id.ok()) return to_core_error(std::move(id).error());
  const auto path = folder / (std::string(kSpoolPrefix) + crypto::uuid_text(*id) + std::string(kSpoolSuffix));
  // The name is new: an existing file is never opened for writing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return core_error(CoreError::from_errno(errno));
  ::close(fd);
  auto file = std::make_unique<SpoolFile>(path, key);  // from here on the file goes with its owner
  auto out = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!*out) return io_error(IoKind::kOther, "cannot open " + path.string());
  return NewSpool{std::move(file), std::move(out), *prefix};
}

// Stores chunks `first` to N - 1: read in order on the session's thread; opened (at protocol 20
// the session's seal, then the offer's chunk cipher), checked and re-sealed under the spool key
// on the workers, all in place; appended in order on a thread of its own. `stored` counts the
// chunks on disk; a break keeps every chunk before it.
//
// Once the user's Save is there (`live`, or given through `handoff` on the way), the chunks go
// into its temporary instead: those spooled before are copied over at that point, the spool is
// emptied, and the workers stop re-sealing what follows.
Status spool_chunks(lan::Session& s, const OpenedOfferKeys& keys, const SpoolFile& file,
                    const NoncePrefix& spool_prefix, std::ofstream& out, std::uint64_t size, std::uint64_t first,
                    std::uint64_t& stored, const ProgressSink& progress, const std::atomic<bool>& stop,
                    LiveSaveHandoff& handoff, std::unique_ptr<LiveSave>& live, PartialKeeper& keeper) {
  const lan::BareFrames bare(s, s.peer().version >= lan::kLanBareChunksVersion);
  const std::uint64_t chunk = keys.chunk_size;
  const std::uint64_t n = offer_chunk_count(size, keys.chunk_size);
  const crypto::Aes256Gcm offer(crypto::key_view(keys.content_key));
  const crypto::Aes256Gcm spool(file.key());
  const std::uint64_t first_counter = s.receive_counter();
  // Whether the workers left chunk i open (the Save was there when they reached it); each flag is
  // written by its chunk's worker before the chunk is handed to the writer.
  std::atomic<bool> direct = live != nullptr;
  std::vector<std::uint8_t> left_open(n - first, 0);
  // Bytes stored, each figure once; the last always.
  std::optional<std::uint64_t> reported;
  const auto report = [&](std::uint64_t bytes) {
    if (!progress || reported == bytes) return;
    reported = bytes;
    progress(bytes, size);
  };
  PipelineStages stages{
      [&](std::uint64_t, Bytes& wire) -> Status {
        if (stop.load()) return withdrawn_error();
        KST_TRY_STATUS(s.receive_wire(wire, chunk + kChunkTagSize));
        return {};
      },
      [&](std::uint64_t i, Bytes& wire) -> Status {
        KST_TRY(const std::size_t sealed, s.open_wire(first_counter + (i - first), wire));
        const std::span<std::uint8_t> body = std::span<std::uint8_t>(wire).first(sealed);
        const bool last = i + 1 == n;
        KST_TRY_STATUS(chunk_open_in_place(offer, keys.nonce_prefix, i, last, body));
        const Status length =
            check_chunk_length(offer_chunk_plain_size(size, keys.chunk_size, i), body.size() - kChunkTagSize);
        if (!length.ok()) {
          secure_wipe(body);
          return length;
        }
        if (direct.load(std::memory_order_acquire)) {
          left_open[i - first] = 1;
          wire.resize(sealed - kChunkTagSize);
          return {};
        }
        // Sealing in place overwrites the plaintext.
        KST_TRY_STATUS(chunk_seal_in_place(spool, spool_prefix, i, last, body));
        wire.resize(sealed);
        return {};
      },
      [&](std::uint64_t i, Bytes& body) -> Status {
        if (!live && handoff.given()) {
          live = handoff.take(/*close=*/false);
          if (live && !live->started()) {
            out.flush();
            KST_TRY_STATUS(live->catch_up(file.path(), file.key(), spool_prefix, keys.chunk_size, size, i));
            std::error_code ignored;
            std::filesystem::resize_file(file.path(), 0, ignored);  // its chunks are in the save now
          }
          if (live) keeper.drop();
          direct.store(live != nullptr, std::memory_order_release);
        }
        if (live) {
          if (!left_open[i - first]) {
            KST_TRY_STATUS(chunk_open_in_place(spool, spool_prefix, i, i + 1 == n, body));
            body.resize(body.size() - kChunkTagSize);
          }
          KST_TRY_STATUS(live->append(body));
        } else {
          out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
          out.flush();
          if (!out) return io_error(IoKind::kOther, "spool write failed");
          keeper.grew(i + 1);
        }
        // Told from here, not from the session's thread: the reads that keep the link moving
        // never wait on the listeners.
        report(std::min(size, (i + 1) * chunk));
        return {};
      }};
  OrderedPipeline pipeline(pipeline_shape(kOfferChunkWorkersMax, /*caller_drains=*/false), std::move(stages));
  PipelineOutcome result = pipeline.run(first, n);
  stored = result.drained_to;
  if (!result.status.ok()) {
    s.poison();  // frames were read that were never opened
    return std::move(result.status);
  }
  const std::uint64_t done = std::min(size, stored * chunk);
  report(done);
  if (stored != n) return core_error(CoreError::truncated(size, done));
  return {};
}

// The parked chunks are the same file's when the offer describes it alike. The spool holds them
// re-sealed under its own key, so an offer under fresh keys (a sender started again, or a send the
// transfers list began anew) can go on from them too, but only where the sender's closing digest
// will catch a source that changed in between: an older sender's must come under the same keys.
bool parked_matches(const ParkedLanOffer& p, const FileOfferHeader& h, const OpenedOfferKeys& keys,
                    std::uint32_t protocol) {
  const bool same_keys = p.offer_prefix == keys.nonce_prefix;
  return p.header.size == h.size && p.header.chunk_size == h.chunk_size && p.header.name == h.name &&
         p.header.mime == h.mime && p.header.from_name == h.from_name && p.chunk_size == keys.chunk_size &&
         ((same_keys && !p.from_record) || protocol >= kDigestOfferProtocol);
}

LanOfferReceipt failed(Error e) { return LanOfferFailed{std::move(e)}; }

// The sender dialled again while this device still runs the transfer's earlier receipt: that
// link broke without a word (a pulled cable), and its read would wait out the session's time-out
// before the chunks it stored were parked for this offer. It is cut instead, and this offer waits
// a moment for it to park them.
void take_over_stalled(LanOfferTable& table, const std::string& id, const std::string& peer) {
  std::unique_lock hold(table.lock);
  auto it = table.running.find(id);
  if (it == table.running.end() || it->second.peer != peer || !it->second.cut) return;
  it->second.cut();
  (void)table.changed.wait_for(hold, kStalledReceiptWait, [&] { return table.parked.contains(id); });
}

}  // namespace

Error offer_digest_mismatch_error() {
  return core_error(CoreError::from_io(
      io_failure(IoKind::kInvalidData, "the received file does not match the digest its sender sent")));
}

SpoolFile::~SpoolFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  if (const auto record = partial_record_path(path_)) std::filesystem::remove(*record, ignored);
}

void SpoolFile::keep() {
  path_.clear();
  secure_wipe(key_.bytes, key_.size());
}

SpoolFile::SpoolFile(SpoolFile&& other) noexcept : path_(std::move(other.path_)), key_(other.key_) {
  other.path_.clear();
  secure_wipe(other.key_.bytes, other.key_.size());
}

bool spool_file_name_parse(std::string_view name) {
  if (name.size() < 16 || !name.starts_with(kSpoolPrefix) || !name.ends_with(kSpoolSuffix)) return false;
  const std::string_view middle =
      name.substr(kSpoolPrefix.size(), name.size() - kSpoolPrefix.size() - kSpoolSuffix.size());
  return crypto::uuid_parse(middle).ok();
}

SpoolSweep filesend_spool_sweep(const std::filesystem::path& folder, const std::set<std::string>& spared) {
  SpoolSweep out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (!spool_file_name_parse(name) || spared.contains(name) || !e.is_regular_file(ec)) continue;
    const std::uint64_t size = e.file_size(ec);
    if (std::filesystem::remove(e.path(), ec)) {
      ++out.files;
      out.bytes += ec ? 0 : size;
    }
  }
  return out;
}

void lan_offer_prune_expired(LanOfferTable& table, std::chrono::steady_clock::time_point now) {
  std::erase_if(table.parked, [&](const auto& entry) { return now - entry.second.parked_at >= kParkedOfferLife; });
}

void lan_pending_table_accept(LanOfferTable& table, ParkedLanOffer entry, std::chrono::steady_clock::time_point now) {
  lan_offer_prune_expired(table, now);
  const std::string id = entry.header.transfer_id;
  table.parked.erase(id);
  if (table.parked.size() >= kParkedOffersMax) {
    auto oldest = std::min_element(table.parked.begin(), table.parked.end(), [](const auto& a, const auto& b) {
      return a.second.parked_at < b.second.parked_at;
    });
    table.parked.erase(oldest);
  }
  table.parked.emplace(id, std::move(entry));
  table.changed.notify_all();
}

void lan_pending_table_remove(LanOfferTable& table, const std::string& transfer_id) {
  table.parked.erase(transfer_id);
  remember_id(table.recent, transfer_id);
}

WithdrawOutcome lan_offer_withdraw(LanOfferTable& table, const std::string& transfer_id,
                                   std::optional<std::string_view> peer) {
  WithdrawOutcome out = WithdrawOutcome::kNothing;
  if (auto it = table.parked.find(transfer_id); it != table.parked.end() && (!peer || it->second.peer == *peer)) {
    table.parked.erase(it);
    out = WithdrawOutcome::kDropped;
  }
  if (auto it = table.running.find(transfer_id); it != table.running.end() && (!peer || it->second.peer == *peer)) {
    it->second.stop->store(true);
    out = WithdrawOutcome::kStopping;
  }
  // Remembered on a match, and when nothing of the id is held at all: a receipt that just broke
  // may be parked a moment later. Another device's receipt of the id is left alone.
  const bool held = table.parked.contains(transfer_id) || table.running.contains(transfer_id);
  if (out != WithdrawOutcome::kNothing || !held) remember_id(table.withdrawn, transfer_id);
  return out;
}

Result<bool> lan_offer_save_while_receiving(LanOfferTable& table, const std::string& transfer_id,
                                            const LiveSaveMaker& make) {
  const auto offered = [&](bool running) -> std::optional<LanOfferSummary> {
    if (running) {
      auto it = table.running.find(transfer_id);
      if (it == table.running.end() || !it->second.save || it->second.save->given()) return std::nullopt;
      return it->second.summary;
    }
    auto it = table.parked.find(transfer_id);
    if (it == table.parked.end() || it->second.live) return std::nullopt;
    return summary_of(it->second.header);
  };
  std::optional<LanOfferSummary> file;
  {
    std::lock_guard hold(table.lock);
    file = offered(true);
    if (!file) file = offered(false);
  }
  if (!file) return false;
  KST_TRY(std::unique_ptr<LiveSave> save, make(*file));
  std::lock_guard hold(table.lock);
  if (auto it = table.running.find(transfer_id); it != table.running.end())
    return it->second.save && it->second.save->give(save);
  auto it = table.parked.find(transfer_id);
  if (it == table.parked.end() || it->second.live) return false;
  it->second.live = std::move(save);
  return true;
}

bool lan_offer_was_withdrawn(const LanOfferTable& table, std::string_view transfer_id) {
  return std::find(table.withdrawn.begin(), table.withdrawn.end(), transfer_id) != table.withdrawn.end();
}

void lan_offer_remember_cancelled_here(LanOfferTable& table, const std::string& transfer_id) {
  if (lan_offer_was_withdrawn(table, transfer_id)) remember_id(table.cancelled_here, transfer_id);
}

bool lan_offer_was_cancelled_here(const LanOfferTable& table, std::string_view transfer_id) {
  return std::find(table.cancelled_here.begin(), table.cancelled_here.end(), transfer_id) != table.cancelled_here.end();
}

Result<PendingLanOffer> lan_offer_receive_memory(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol) {
  KST_TRY(const FileOfferHeader h, lan_offer_read_header(s));
  return lan_offer_receive_memory(s, session_key, protocol, h);
}

Result<PendingLanOffer> lan_offer_receive_memory(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                                 const FileOfferHeader& h, const MemoryReceiveOptions& options) {
  if (h.size > kWholeOfferMax) return core_error(CoreError::too_large(h.size, kWholeOfferMax));
  PendingLanOffer pending = pending_of(h, s);
  Bytes bytes;
  if (h.v == kFileOfferWhole) {
    KST_TRY_STATUS(lan_offer_open_whole(s, session_key, h, kWholeOfferMax, bytes));
  } else if (h.v == kFileOfferChunked) {
    if (options.table) {
      std::lock_guard hold(options.table->lock);
      if (lan_offer_was_withdrawn(*options.table, h.transfer_id)) return withdrawn_error();
    }
    if (protocol >= kResumableOfferProtocol) KST_TRY_STATUS(lan_offer_write_have(s, 0));
    KST_TRY(const OpenedOfferKeys keys, lan_chunked_offer_open(session_key, h));
    ChunkCipher offer(crypto::key_view(keys.content_key), keys.nonce_prefix);
    const std::uint64_t n = offer_chunk_count(h.size, keys.chunk_size);
    std::optional<RunningEntry> running;
    if (options.table) running.emplace(*options.table, h.transfer_id, s.peer().device);
    if (options.on_start) options.on_start(summary_of(h));
    {
      const lan::BareFrames bare(s, s.peer().version >= lan::kLanBareChunksVersion);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (running && running->stop().load()) {
          secure_wipe(bytes);
          return withdrawn_error();
        }
        KST_TRY(const Bytes frame, s.receive(std::uint64_t{keys.chunk_size} + kChunkTagSize));
        KST_TRY(Bytes plain, offer.open(i, i + 1 == n, frame));
        KST_TRY_STATUS(
            check_chunk_length(std::min<std::uint64_t>(keys.chunk_size, h.size - bytes.size()), plain.size()));
        bytes.insert(bytes.end(), plain.begin(), plain.end());
        secure_wipe(plain);
        if (options.on_progress) options.on_progress(bytes.size(), h.size);
      }
    }
    if (bytes.size() != h.size || !offer.closed()) return core_error(CoreError::truncated(h.size, bytes.size()));
    KST_TRY(pending.digest, closing_digest(s, protocol));
    if (pending.digest && crypto::blake3(bytes) != *pending.digest) {
      secure_wipe(bytes);
      return offer_digest_mismatch_error();
    }
  } else {
    return core_error(CoreError::unsupported_version(h.v));
  }
  pending.body = std::move(bytes);
  return pending;
}

LanOfferReceipt lan_offer_receive_spooled(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                          LanOfferTable& table, const SpoolReceiveOptions& options) {
  auto read = lan_offer_read_header(s);
  if (!read.ok()) return failed(std::move(read).error());
  return lan_offer_receive_spooled(s, session_key, protocol, table, options, *read);
}

LanOfferReceipt lan_offer_receive_spooled(lan::Session& s, crypto::KeyView session_key, std::uint32_t protocol,
                                          LanOfferTable& table, const SpoolReceiveOptions& options,
                                          const FileOfferHeader& h) {
  if (h.size > options.size_cap) return failed(core_error(CoreError::too_large(h.size, options.size_cap)));

  if (h.v == kFileOfferWhole) {
    const std::uint64_t cap = std::min(options.size_cap, kWholeOfferMax);
    if (h.size > cap) return failed(core_error(CoreError::too_large(h.size, cap)));
    Bytes bytes;
    if (Status st = lan_offer_open_whole(s, session_key, h, cap, bytes); !st.ok()) return failed(std::move(st).error());
    PendingLanOffer pending = pending_of(h, s);
    pending.body = std::move(bytes);
    return LanOfferReceived{std::move(pending)};
  }
  if (h.v != kFileOfferChunked) return failed(core_error(CoreError::unsupported_version(h.v)));

  auto opened = lan_chunked_offer_open(session_key, h);
  if (!opened.ok()) return failed(std::move(opened).error());
  const OpenedOfferKeys& keys = *opened;
  const std::uint64_t n = offer_chunk_count(h.size, keys.chunk_size);
  const bool resumable = protocol >= kResumableOfferProtocol;

  const std::string& peer = s.peer().device;
  std::optional<ParkedLanOffer> resumed;
  {
    std::lock_guard hold(table.lock);
    if (lan_offer_was_withdrawn(table, h.transfer_id)) return failed(withdrawn_error());
  }
  if (resumable) {
    take_over_stalled(table, h.transfer_id, peer);
    bool already = false;
    {
      std::lock_guard hold(table.lock);
      lan_offer_prune_expired(table, options.now());
      already = std::find(table.recent.begin(), table.recent.end(), h.transfer_id) != table.recent.end();
      if (!already) {
        auto it = table.parked.find(h.transfer_id);
        if (it != table.parked.end()) {
          // A parked receipt of other content, or from another device, is dropped (its spool
          // file with it).
          if (it->second.peer == peer && parked_matches(it->second, h, keys, protocol))
            resumed.emplace(std::move(it->second));
          table.parked.erase(it);
        }
      }
    }
    if (already) {
      if (Status st = lan_offer_write_have(s, n); !st.ok()) return failed(std::move(st).error());
      return LanOfferAlreadyHave{};
    }
  }

  std::unique_ptr<SpoolFile> file;
  std::unique_ptr<std::ofstream> out;
  NoncePrefix spool_prefix{};
  std::uint64_t stored = 0;
  std::unique_ptr<LiveSave> live;     // the user's Save, writing already
  std::unique_ptr<LiveSave> waiting;  // the user's Save, not begun: the spool holds every chunk
  if (resumed) {
    file = std::move(resumed->file);
    out = std::move(resumed->out);
    spool_prefix = resumed->spool_prefix;
    stored = resumed->stored;
    (resumed->live && resumed->live->started() ? live : waiting) = std::move(resumed->live);
    // A write that failed (a full disk) may have left part of a chunk and a failed stream: the file
    // is cut back to the stored chunks (all full-sized, the short last one is never parked) and
    // writing goes on from there.
    if (live) {
      if (Status st = live->cut_back(stored * keys.chunk_size); !st.ok()) return failed(std::move(st).error());
    } else {
      const std::uint64_t kept = stored * (std::uint64_t{keys.chunk_size} + kChunkTagSize);
      std::error_code ec;
      std::filesystem::resize_file(file->path(), kept, ec);
      if (ec) return failed(io_error(IoKind::kOther, "spool resize failed: " + ec.message()));
      out->clear();
      out->seekp(static_cast<std::streamoff>(kept));
      if (!*out) return failed(io_error(IoKind::kOther, "spool seek failed"));
    }
  } else {
    auto created = spool_offer_create(options.spool_folder, keys.chunk_size);
    if (!created.ok()) return failed(std::move(created).error());
    file = std::move(created->file);
    out = std::move(created->out);
    spool_prefix = created->prefix;
    if (resumable && protocol >= kDigestOfferProtocol && options.resume_save) {
      live = options.resume_save(summary_of(h), keys.chunk_size);
      if (live) stored = live->written() / keys.chunk_size;
    }
  }
  if (resumable) {
    if (Status st = lan_offer_write_have(s, stored); !st.ok()) return failed(std::move(st).error());
  }
  // Listed as running before its start is told: a Save answering the start finds it.
  const RunningEntry running(table, h.transfer_id, peer, summary_of(h), &s);
  if (waiting) (void)running.save().give(waiting);
  if (options.on_start) options.on_start(summary_of(h));

  PartialKeeper keeper(options, resumable && protocol >= kDigestOfferProtocol, h, peer, keys.chunk_size, *file,
                       spool_prefix);
  const Status st = spool_chunks(s, keys, *file, spool_prefix, *out, h.size, stored, stored, options.on_progress,
                                 running.stop(), running.save(), live, keeper);
  // A Save given after the last chunk was written, or not yet begun when the receipt ended: no
  // later one is taken.
  if (std::unique_ptr<LiveSave> late = running.save().take(/*close=*/true); !live) live = std::move(late);
  // Withdrawn while it ran: whatever arrived goes, the spool file (and a save's temporary) with it.
  if (running.stop().load()) return failed(withdrawn_error());
  std::optional<crypto::Bytes32> digest;
  if (st.ok()) {
    // Every chunk is stored: a receipt that breaks before the digest is not parked (nothing is left
    // to continue) and goes.
    auto closing = closing_digest(s, protocol);
    if (!closing.ok()) return failed(std::move(closing).error());
    digest = *closing;
  }
  if (st.ok()) {
    out.reset();
    keeper.drop();
    if (resumable) {
      std::lock_guard hold(table.lock);
      lan_pending_table_remove(table, h.transfer_id);
    }
    if (live) {
      if (!live->started())
        if (Status copied = live->catch_up(file->path(), file->key(), spool_prefix, keys.chunk_size, h.size, n);
            !copied.ok())
          return failed(std::move(copied).error());
      auto saved = live->finish(digest);
      if (!saved.ok()) return failed(std::move(saved).error());
      return LanOfferSaved{summary_of(h), std::move(*saved), std::move(live)};
    }
    PendingLanOffer pending = pending_of(h, s);
    pending.body = SpooledBody{std::move(file), spool_prefix, keys.chunk_size};
    pending.digest = digest;
    return LanOfferReceived{std::move(pending)};
  }
  if (resumable && stored > 0 && stored < n) {
    if (live)
      keeper.drop();
    else
      keeper.parked(stored);
    return LanOfferInterrupted{
        st.error(), ParkedLanOffer{h, peer, keys.nonce_prefix, keys.chunk_size, std::move(file), std::move(out),
                                   spool_prefix, stored, options.now(), std::move(live)}};
  }
  return failed(st.error());
}

}  // namespace kst::filesend
