/*
 * Serves share requests that come in through the relay. A loop polls the relay while the share
 * runs and hands each offered envelope to a worker; the worker has the host answer it, posts the
 * reply and, for a download, streams the file over a transport opened with the request's id. The
 * set of requests in progress bounds the workers, and a table of uploads keeps the relay
 * credentials of each announced download. A download has a fixed order: announce, record the
 * upload, post the reply, stream.
 */
#include "core/quic/relay_connector.hpp"
#include "core/shared_files/share_error.hpp"
#include "desktop/shared_files/share_runtime.hpp"

namespace kst::desktop::shared_files {

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kRelayPollInterval{500};
constexpr std::chrono::seconds kRegistrationInterval{30};
// In seconds, as now_s() counts: an upload recorded at 1000 expires at 4600 and is dropped by the
// first download announced at 4601 or later.
constexpr std::uint64_t kRelayUploadKeepS = 3600;

// Holds a reference, so the transport must outlive the sink; relay_serve declares the transport
// first for that reason.
class RelayChunkSink final : public sf::ChunkSink {
 public:
  explicit RelayChunkSink(quic::ChunkTransport& t) : t_(t) {}
  Status write(std::uint64_t seq, bool last, ByteView sealed) override { return t_.send_chunk(seq, last, sealed); }
  Status finish() override { return t_.finish(); }

 private:
  quic::ChunkTransport& t_;
};

}  // namespace

void ShareRuntime::relay_poll_loop() {
  // The first cycle registers at once.
  auto last_registration = parts_.clock->monotonic() - 2 * kRegistrationInterval;
  while (running_.load()) {
    const sf::Settings s = settings();
    // Remote management keeps the polling going while the share is disabled, so a request can
    // still reach it.
    if (s.internet && (enabled_.load() || s.remote_management) && parts_.relay) {
      if (auto relay = parts_.relay(); relay.ok()) {
        if (parts_.clock->monotonic() - last_registration > kRegistrationInterval) {
          const Status refreshed = peer_list(true);
          {
            const std::lock_guard lock(internet_error_m_);
            internet_error_ = refreshed.ok() ? std::nullopt : std::optional<std::string>(refreshed.error().message());
          }
          // Stamped after a failure too, so a refused registration waits a full interval and is
          // not repeated every 500 ms.
          last_registration = parts_.clock->monotonic();
        }
        auto polled = shared_files_relay_post(*relay, json::Object{{"action", "poll"}});
        const json::Value* requests = polled.ok() ? polled->find("requests") : nullptr;
        if (requests != nullptr && requests->if_array() != nullptr) {
          for (const json::Value& item : *requests->if_array()) {
            const json::Value* value = item.find("envelope");
            if (value == nullptr) continue;
            auto envelope = sf::envelope_from_json_value(*value);
            if (!envelope.ok()) continue;
            // Beyond 16 in progress the request waits for the relay to offer it again.
            if (!in_progress_.add_below(envelope->sender, envelope->id, kRequestsInProgressMax)) continue;
            // The relay and envelope are copied into the worker, which can outlive this pass of
            // the loop.
            const Status started = workers_.start("share-relayed", [this, relay = *relay, envelope = *envelope] {
              relay_serve(relay, envelope);
              in_progress_.remove(envelope.sender, envelope.id);
            });
            // The worker that would have given the place back does not run, so it is given back
            // here.
            if (!started.ok()) in_progress_.remove(envelope->sender, envelope->id);
          }
        }
      }
    }
    (void)pause(kRelayPollInterval);
  }
}

void ShareRuntime::relay_serve(const RelayCredentials& relay, const sf::SharedFilesEnvelope& envelope) {
  Result<HostAnswer> answer = shared_files_host_handle(host_, envelope, true);
  if (!answer.ok()) return;
  const json::Object reply{{"action", "reply"}, {"envelope", envelope_json_value(answer->reply)}, {"id", envelope.id}};
  if (!answer->download) {
    (void)shared_files_relay_post(relay, reply);
    return;
  }
  ServedDownload served = std::move(*answer->download);
  // An announcement the relay refused lets the same request be asked again: its cached answer goes.
  const auto refused = [&] {
    cache_.forget(envelope.sender, envelope.id);
    shared_files_relay_transfer_cancel(relay, envelope.id);
  };
  const std::uint64_t bucket = relay_size_bucket(served.transfer.manifest.size);
  if (!shared_files_relay_post(relay, json::Object{{"action", "begin_transfer"},
                                                   {"id", envelope.id},
                                                   {"size_bucket", json::Number::from_u64(bucket)}})
           .ok()) {
    refused();
    return;
  }
  {
    const std::lock_guard lock(relay_uploads_m_);
    const std::uint64_t now = now_s();
    std::erase_if(relay_uploads_, [now](const auto& kv) { return kv.second.expires_s < now; });
    relay_uploads_.insert_or_assign({envelope.sender, envelope.id}, RelayUpload{relay, now + kRelayUploadKeepS});
  }
  if (!shared_files_relay_post(relay, reply).ok()) {
    refused();
    return;
  }
  std::unique_ptr<quic::ChunkTransport> transport =
      quic::relay_transport_new(relay.client, relay.device_token, envelope.id);
  RelayChunkSink sink(*transport);
  // The reply is already out at this point, so a broken stream cancels the transfer but leaves the
  // cached answer.
  if (!stream_served_download(host_, std::move(served), envelope.sender, sink, served_reporter("relay")).ok())
    shared_files_relay_transfer_cancel(relay, envelope.id);
}

}  // namespace kst::desktop::shared_files
