/*
 * Answers one request per connection: it reads an envelope, has the host handle it, writes the
 * reply and, when the answer carries a download, streams the file's chunks behind it. A pair stays
 * in RequestsInProgress only while the host works on it, so it is gone before the reply or a long
 * stream goes out. LanChunkSink writes the chunk frames that LanChunkSource reads at the other
 * end. stream_served_download takes a plain ChunkSink, so it does not depend on the LAN.
 */
#include "desktop/shared_files/lan_serve.hpp"

#include "core/filesend/transfer_frames.hpp"
#include "core/lan/frame.hpp"
#include "core/shared_files/share_error.hpp"

namespace kst::desktop::shared_files {

namespace {

// The line break keeps apart pairs that would otherwise join to the same text: ("a", "bc") and
// ("ab", "c") give different keys.
std::string pair_key(const std::string& sender, const std::string& id) { return sender + "\n" + id; }

class LanChunkSink final : public sf::ChunkSink {
 public:
  explicit LanChunkSink(ByteStream& s) : s_(s) {}
  Status write(std::uint64_t seq, bool last, ByteView sealed) override {
    return filesend::lan_chunk_send(s_, seq, last, sealed);
  }
  Status finish() override { return ok_status(); }

 private:
  ByteStream& s_;
};

}  // namespace

bool RequestsInProgress::add(const std::string& sender, const std::string& id) {
  const std::lock_guard lock(m_);
  return pairs_.insert(pair_key(sender, id)).second;
}

bool RequestsInProgress::add_below(const std::string& sender, const std::string& id, std::size_t most) {
  const std::lock_guard lock(m_);
  // The size check and the insert share one lock, so two callers cannot both take the last place.
  // False means either full or already present.
  if (pairs_.size() >= most) return false;
  return pairs_.insert(pair_key(sender, id)).second;
}

void RequestsInProgress::remove(const std::string& sender, const std::string& id) {
  const std::lock_guard lock(m_);
  pairs_.erase(pair_key(sender, id));
}

Status shared_files_lan_serve(HostContext& host, RequestsInProgress& busy, ByteStream& connection,
                              const ServedReporter& report) {
  KST_TRY(const Bytes frame, lan::read_frame(connection, kRequestFrameMax));
  KST_TRY(const sf::SharedFilesEnvelope envelope, sf::envelope_deserialize(frame));
  if (!busy.add(envelope.sender, envelope.id)) return sf::share_message("This request is already being processed.");
  Result<HostAnswer> answer = shared_files_host_handle(host, envelope, false);
  busy.remove(envelope.sender, envelope.id);
  if (!answer.ok()) return std::move(answer).error();
  KST_TRY_STATUS(lan::write_frame(connection, as_bytes(sf::envelope_serialize(answer->reply))));
  if (!answer->download) return ok_status();

  LanChunkSink sink(connection);
  (void)stream_served_download(host, std::move(*answer->download), envelope.sender, sink, report);
  // A stream that breaks off is not an error here: the reply has already gone out, and the end
  // went to `report`.
  return ok_status();
}

Status stream_served_download(HostContext& host, ServedDownload served, std::string_view sender, sf::ChunkSink& sink,
                              const ServedReporter& report) {
  // Copied now because the transfer is moved into the send below, while the reports still need the
  // name.
  const std::string name = served.transfer.manifest.filename;
  HostShare& share = host.share;
  const sf::KeepGoing keep_going = [&] {
    return share.share_still_valid(served.generation, sender, *served.root) && !served.cancel->stop_requested();
  };
  const sf::Progress progress = [&](std::uint64_t done, std::uint64_t total) {
    if (report) report({served.served_id, name, "sending", done, total, {}});
  };
  const Status sent = sf::shared_transfer_send(std::move(served.transfer), sink, keep_going, progress);
  if (report)
    report({served.served_id, name, sent.ok() ? "complete" : "error", 0, 0, sent.ok() ? "" : sent.error().message()});
  return sent;
}

Result<sf::SourceChunk> LanChunkSource::chunk(std::uint64_t seq) {
  KST_TRY(Bytes sealed, filesend::lan_chunk_recv(connection_, seq));
  return sf::SourceChunk{sf::SourceChunk::State::kReady, std::move(sealed)};
}

}  // namespace kst::desktop::shared_files
