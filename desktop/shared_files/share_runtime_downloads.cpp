/*
 * Runs this device's downloads from start to final state and records transfers in both directions
 * in the transfer book. A start claims a slot, registers a cancel token under a new id and hands
 * both to a worker thread. The worker sends the fetch through client_request, then receives chunks
 * over the LAN connection that answered or, without one, through the relay. Every change of state
 * goes through transfer_event, which keeps one row per id, so the opening event has to come before
 * the worker starts.
 */
#include "core/base/utf8.hpp"
#include "core/json/write.hpp"
#include "core/quic/relay_connector.hpp"
#include "core/shared_files/share_error.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/shared_files/client_download.hpp"
#include "desktop/shared_files/client_requests.hpp"
#include "desktop/shared_files/share_runtime.hpp"

namespace kst::desktop::shared_files {

namespace {

constexpr std::string_view kReceiving = "receiving";
// Not passed on in this file: transfer_event compares it with the state of served reports, so a
// running upload must be reported with exactly this spelling to count as plain progress.
constexpr std::string_view kSending = "sending";

// Relayed chunks: one not uploaded yet is pending, the relay's end before the last is its error.
class RelayChunkSource final : public sf::ChunkSource {
 public:
  explicit RelayChunkSource(quic::ChunkTransport& t) : t_(t) {}
  Result<sf::SourceChunk> chunk(std::uint64_t seq) override {
    KST_TRY(std::optional<Bytes> got, t_.recv_chunk(seq));
    if (!got) return sf::SourceChunk{};
    return sf::SourceChunk{sf::SourceChunk::State::kReady, std::move(*got)};
  }

 private:
  // Borrowed, so the transport must outlive this source; download_run declares the transport first
  // for that reason.
  quic::ChunkTransport& t_;
};

}  // namespace

Result<std::string> ShareRuntime::download_start(const Fetch& file) {
  const std::lock_guard lifecycle(lifecycle_lock_);
  if (!peer_allowed(file.key)) return sf::share_message("Pair this device before requesting files.");
  // The lease sits in a local until the worker takes it over, so an early return below gives the
  // place back by itself.
  std::optional<DownloadSlots::Lease> slot = slots_.try_take();
  if (!slot) return sf::share_message("Four shared-file downloads are already running.");
  KST_TRY(std::string id, new_request_id());
  // With a transfer book the token is registered under the id, and each register_cancel is matched
  // by one unregister_cancel: below when the start fails, otherwise at the end of download_thread.
  CancelFlagPtr cancel = parts_.book != nullptr ? parts_.book->register_cancel(id) : std::make_shared<StopToken>();
  {
    const std::lock_guard lock(downloads_m_);
    downloads_.insert(id);
  }
  // Written before the thread exists. Were it written after, a quick worker could finish first and
  // its final state would be overwritten by "receiving".
  transfer_event(id, file.name, transfers::kDirectionReceive, kReceiving, "", 0, 0, std::nullopt, std::nullopt);
  // Shared between this function and the worker's closure, so the place stays taken for as long as
  // the worker runs.
  auto lease = std::make_shared<DownloadSlots::Lease>(std::move(*slot));
  const Status started =
      workers_.start("share-download", [this, file, id, cancel, lease] { download_thread(file, id, cancel, lease); });
  if (!started.ok()) {
    // Nothing runs: every place the start took is given back and the row says why.
    {
      const std::lock_guard lock(downloads_m_);
      downloads_.erase(id);
    }
    if (parts_.book != nullptr) parts_.book->unregister_cancel(id);
    transfer_event(id, file.name, transfers::kDirectionReceive, transfers::state::kError, "", 0, 0, std::nullopt,
                   "The download could not start.");
    return sf::share_message("The download could not start.");
  }
  return id;
}

void ShareRuntime::download_thread(const Fetch& file, const std::string& id, const CancelFlagPtr& cancel,
                                   const std::shared_ptr<DownloadSlots::Lease>& slot) {
  std::string route;
  auto saved = download_run(file, id, cancel, route);
  // Asked of the relay whatever route was used: a cancelled run may have ended before a route was
  // chosen, with its request already posted. Both the request and the transfer go by the same id.
  if (cancel->stop_requested() || !running_.load()) {
    if (parts_.relay)
      if (auto relay = parts_.relay(); relay.ok()) {
        shared_files_relay_cancel_request(*relay, id);
        shared_files_relay_transfer_cancel(*relay, id);
      }
  }
  // The saved file is tested first, so a cancel that arrives after the file is in place still ends
  // as complete. The zero counts and empty route in these final events mean "unchanged" to
  // transfer_event.
  if (saved.ok())
    transfer_event(id, file.name, transfers::kDirectionReceive, transfers::state::kComplete, "", 0, 0,
                   utf8::lossy(saved->string()), std::nullopt);
  else if (cancel->stop_requested())
    transfer_event(id, file.name, transfers::kDirectionReceive, transfers::state::kCanceled, "", 0, 0, std::nullopt,
                   std::nullopt);
  else
    transfer_event(id, file.name, transfers::kDirectionReceive, transfers::state::kError, "", 0, 0, std::nullopt,
                   saved.error().message());
  {
    const std::lock_guard lock(downloads_m_);
    downloads_.erase(id);
  }
  if (parts_.book != nullptr) parts_.book->unregister_cancel(id);
  (void)slot;  // the place is given back as the last holder goes
}

Result<std::filesystem::path> ShareRuntime::download_run(const Fetch& file, const std::string& id,
                                                         const CancelFlagPtr& cancel, std::string& route) {
  const sf::Request fetch{sf::FetchRequest{file.share_id, file.revision, file.entry_id, file.version}};
  KST_TRY(ClientReply reply, client_request(file.key, fetch, id, cancel));
  // The watch client_request held ended when it returned. This one is declared outside the
  // condition so that it covers the whole receive, not just the statement that sets it.
  StreamWatch::Watching watching;
  if (reply.connection) watching = watch_.watch(reply.connection, cancel);
  const auto* answer = std::get_if<sf::DownloadResponse>(&reply.response.value);
  if (answer == nullptr) {
    if (const auto* refused = std::get_if<sf::ErrorResponse>(&reply.response.value))
      return sf::share_message(refused->message);
    return sf::share_message("The host did not return a download.");
  }
  // The relay transport below is opened with our own id, so an answer that names another transfer
  // is refused before any chunk is read.
  if (answer->download.transfer_id != id) return sf::share_message("The download does not match your request.");
  std::optional<std::filesystem::path> folder = parts_.settings->snapshot()->save_dir;
  if (!folder) folder = parts_.downloads_dir;
  if (!folder) return sf::share_message("Choose a download folder in Send files first.");

  route = reply.connection ? "lan" : "relay";
  // Locals are destroyed in reverse order, so source goes before relayed, to which it holds a
  // reference.
  std::unique_ptr<quic::ChunkTransport> relayed;
  std::optional<RelayCredentials> relay;
  std::unique_ptr<sf::ChunkSource> source;
  if (reply.connection) {
    source = std::make_unique<LanChunkSource>(*reply.connection);
  } else {
    if (!parts_.relay) return sf::share_message("no Kestralon account is linked");
    // Fills the outer optional, which stays empty on the LAN path; the cleanup after the receive
    // uses that to tell the routes apart.
    KST_TRY(relay, parts_.relay());
    relayed = quic::relay_transport_new(relay->client, relay->device_token, id);
    source = std::make_unique<RelayChunkSource>(*relayed);
  }
  const sf::KeepGoing keep_going = [this, &cancel] { return !cancel->stop_requested() && running_.load(); };
  const sf::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
    transfer_event(id, file.name, transfers::kDirectionReceive, kReceiving, route, done, total, std::nullopt,
                   std::nullopt);
  };
  // Waits through pause, which a stop cuts short; its result can be dropped because keep_going
  // looks at running_ itself.
  const sf::ChunkWait wait{*parts_.clock, [this](std::chrono::milliseconds d) { (void)pause(d); }};
  auto saved = shared_download_receive(*folder, answer->download, *source, keep_going, progress, wait);
  // A failed relayed download withdraws its transfer at the relay. A LAN download has no
  // credentials here and skips this.
  if (!saved.ok() && relay) shared_files_relay_transfer_cancel(*relay, id);
  return saved;
}

void ShareRuntime::transfer_event(const std::string& id, const std::string& name, std::string_view direction,
                                  std::string_view state, std::string_view route, std::uint64_t done,
                                  std::uint64_t total, const std::optional<std::string>& path,
                                  const std::optional<std::string>& error) {
  transfers::TransferBook* book = parts_.book;
  std::optional<transfers::FilesendTransfer> row = book != nullptr ? book->find(id) : std::nullopt;
  // The first event of a download has total 0 and no route, so the next one, say 500 of 1000 over
  // "lan", differs from the row and is written in full. From then on equal state and route take
  // the short path. Without a book there is no row, and each progress report is emitted.
  const bool running_state = state == kReceiving || state == kSending;
  // Plain progress only moves the counts: no new row write beyond the book's throttle, no event.
  if (running_state && row && row->status == state && row->transport == route && row->progress_total != 0) {
    book->record_progress(id, done, total);
    return;
  }
  std::string kept_route(route);
  // A total of 0 means the caller has no counts. With a row at 900 of 1000 over "relay", a final
  // event of 0 of 0 is written as 900 of 1000 over "relay" instead of wiping them.
  if (total == 0 && row) {
    kept_route = row->transport;
    done = row->progress_sent;
    total = row->progress_total;
  }
  if (book != nullptr) {
    transfers::FilesendTransfer t;
    t.transfer_id = id;
    t.direction = std::string(direction);
    t.peer = std::string(kTransferPeer);
    t.filename = name;
    t.status = std::string(state);
    t.error = error;
    // A clock before the epoch is held at 0; cast directly, -1 would become 18446744073709551615.
    t.updated_at = static_cast<std::uint64_t>(std::max<std::int64_t>(0, parts_.clock->wall_ms()));
    t.bytes = done;
    t.transport = kept_route;
    t.path = path;
    t.progress_sent = done;
    t.progress_total = total;
    book->upsert(t);
  }
  // The counts sent are the kept ones from above. Path and error are not in the payload, only in
  // the row.
  if (parts_.emit) {
    const json::Object payload{{"bytes", json::Number::from_u64(done)},
                               {"id", id},
                               {"name", name},
                               {"status", state},
                               {"total", json::Number::from_u64(total)}};
    parts_.emit(kTransferEvent, json::write(json::Value(payload)));
  }
}

// The returned callback keeps a plain pointer to this runtime, so it must not be called once the
// runtime is gone. Its reports follow the same rules as downloads, including the short path for
// progress.
ServedReporter ShareRuntime::served_reporter(std::string route) {
  return [this, route = std::move(route)](const ServedReport& r) {
    transfer_event(r.id, r.name, transfers::kDirectionSend, r.state, route, r.done, r.total, std::nullopt,
                   r.error.empty() ? std::nullopt : std::optional<std::string>(r.error));
  };
}

}  // namespace kst::desktop::shared_files
