#include "desktop/filesend/lan_send.hpp"

#include <fmt/format.h>

#include <fstream>

#include "core/base/log.hpp"
#include "core/base/memory_give_back.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/source_file.hpp"
#include "core/format/clip_payload.hpp"
#include "desktop/filesend/send_cancel_watch.hpp"
#include "desktop/filesend/source_digest_worker.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

// Attempts in a row that moved nothing before a broken send gives up.
constexpr int kFruitlessAttemptsMax = 3;

Error send_error(CoreErrorCode code) { return core_error(CoreError::plain(code)); }

Error send_io_error(IoKind kind, std::string text) {
  return core_error(CoreError::from_io(io_failure(kind, std::move(text))));
}

bool send_failed_with(const Error& e, CoreErrorCode code) {
  const CoreError* c = as_core_error(e);
  return c && c->code == code;
}

// Failures another attempt now cannot mend: a cancel, a size the receiver refuses, a receiver with
// no room for the file yet (the caller offers it again later), a source file that is gone or
// changed under the send.
bool final_failure(const Error& e) {
  return send_failed_with(e, CoreErrorCode::kCancelled) || send_failed_with(e, CoreErrorCode::kTooLarge) ||
         e.is<kf::OfferRefused>() || kf::source_changed(e);
}

void send_log(const LanSendParts& parts, std::string_view line) {
  if (parts.log)
    parts.log(line);
  else
    log_line(line);
}

struct SendSetup {
  std::shared_ptr<sync::LanRuntime> runtime;
  crypto::Key32 key;
  std::string from_name;
};

Result<SendSetup> send_setup(const LanSendParts& parts) {
  SendSetup setup;
  setup.runtime = parts.runtime ? parts.runtime() : nullptr;
  if (!setup.runtime) return send_error(CoreErrorCode::kPeerNotAvailable);
  auto key = parts.session_key ? parts.session_key() : std::nullopt;
  if (!key) return Error("no session key: the sync engine is not running");
  setup.key = std::move(*key);
  setup.from_name = parts.from_name ? parts.from_name() : std::string();
  return setup;
}

// One session's worth of the send; whole files to a device that predates chunked offers.
Status send_on(kst::lan::Session& s, const SendSetup& setup, kf::ChunkedOfferState& state, SourceDigestWorker& digest,
               const std::filesystem::path& path, const kf::ProgressSink& progress, const StopToken& cancel) {
  const std::uint32_t version = s.peer().version;
  // Each attempt first makes sure it reads the file the send began with.
  if (Status st = kf::source_stamp_check(path, *state.stamp); !st.ok()) {
    KST_TRY_STATUS(kf::chunk_keys_generate(state));
    return st;
  }
  if (version < kf::kChunkedOfferProtocol && state.size > kf::kWholeOfferMax)
    return core_error(CoreError::too_large(state.size, kf::kWholeOfferMax));
  KST_TRY_STATUS(write_op_frame(s, "fileoffer"));
  if (version >= kf::kChunkedOfferProtocol) {
    if (version >= kf::kDigestOfferProtocol) digest.start();
    return kf::lan_offer_send_chunked(s, crypto::key_view(setup.key), version, state, path, progress, &cancel.flag());
  }
  KST_TRY(const Bytes bytes, file_bytes_read(path, state.size));
  KST_TRY_STATUS(kf::lan_offer_send_whole(s, crypto::key_view(setup.key), state.name, state.mime, state.from_name,
                                          bytes, &state.transfer_id));
  if (progress) progress(state.size, state.size);
  return {};
}

}  // namespace

Result<Bytes> file_bytes_read(const std::filesystem::path& path, std::uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return send_io_error(IoKind::kNotFound, "cannot open " + path.string());
  Bytes bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<std::uint64_t>(in.gcount()) != size)
    return send_io_error(IoKind::kUnexpectedEof, "the source file ended before its size");
  return bytes;
}

Result<LanSendOutcome> lan_send_file(const LanSendParts& parts, std::string_view device_id,
                                     const std::filesystem::path& path, const kf::ProgressSink& progress,
                                     const StopToken& cancel) {
  return lan_send_file(parts, device_id, path, std::string(), progress, cancel);
}

Result<bool> lan_withdraw_offer(const LanSendParts& parts, std::string_view device_id, const std::string& transfer_id) {
  KST_TRY(const SendSetup setup, send_setup(parts));
  KST_TRY(auto member, setup.runtime->dial_member(device_id));
  kst::lan::Session& s = member->session();
  // Only receivers that can park a broken receipt hold anything to withdraw.
  if (s.peer().version < kf::kResumableOfferProtocol) return false;
  KST_TRY_STATUS(write_op_frame(s, "fileoffer"));
  return kf::lan_offer_send_withdraw(s, transfer_id);
}

Result<LanSendOutcome> lan_send_file(const LanSendParts& parts, std::string_view device_id,
                                     const std::filesystem::path& path, const std::string& transfer_id,
                                     const kf::ProgressSink& progress, const StopToken& cancel) {
  KST_TRY(const kf::SourceStamp stamp, kf::source_stamp_read(path));
  const std::uint64_t size = stamp.size;
  // After the digest worker and the chunk pipelines below have let their buffers go.
  const GiveBackAtEnd give_back(size);
  std::string name = path.filename().string();
  if (name.empty()) name = "file";
  const std::string mime(format::mime_type_for_file_name(name));
  const P2pActivityUnit interest(parts.activity);
  KST_TRY(const SendSetup setup, send_setup(parts));
  KST_TRY(kf::ChunkedOfferState state, kf::chunked_offer_state_new(name, mime, setup.from_name, size));
  state.reliability = parts.reliability;
  if (!transfer_id.empty()) state.transfer_id = transfer_id;

  if (!parts.threads) return Error("lan send: no thread launcher");
  platform::ThreadLauncher& threads = *parts.threads;
  SourceDigestWorker digest(threads, path, stamp, cancel.flag());
  state.stamp = stamp;
  state.digest = [&digest] { return digest.result(); };
  LanSendOutcome outcome;
  outcome.size = size;
  int fruitless = 0;
  std::optional<Error> last;
  // Since when the device that took part of the file answers no dial.
  std::optional<std::chrono::steady_clock::time_point> away_since;
  while (fruitless < kFruitlessAttemptsMax) {
    if (cancel.stop_requested()) return send_error(CoreErrorCode::kCancelled);
    auto member = setup.runtime->dial_member(device_id);
    if (!member.ok()) {
      // Not there at the first try: the caller chooses another road.
      if (outcome.attempts == 0) return std::move(member).error();
      last = std::move(member).error();
      // Gone after it took part of the file: dialled again every two pauses for a while, so that
      // the send goes on soon after the link is back, not at the list's next pass.
      const auto now = std::chrono::steady_clock::now();
      if (state.sent > 0 && (!away_since || now - *away_since < parts.away_patience)) {
        if (!away_since) away_since = now;
        (void)cancel.wait_for(parts.retry_pause * 2);
        continue;
      }
      ++fruitless;
    } else {
      away_since.reset();
      ++outcome.attempts;
      const std::uint64_t confirmed = state.confirmed, sent = state.sent;
      Status st = [&] {
        SendCancelWatch watch(threads, cancel.flag(), [&link = **member] { link.abort(); });
        return send_on((*member)->session(), setup, state, digest, path, progress, cancel);
      }();
      const std::uint64_t n = kf::offer_chunk_count(state.size, state.chunk_size);
      if (st.ok() && state.confirmed != 0)
        send_log(parts, fmt::format("lan: resumed at chunk {} of {} to {}", state.confirmed, n, device_id));
      if (!st.ok())
        send_log(parts, fmt::format("lan: file send to {} at {} failed with {} chunk(s) confirmed: {}", device_id,
                                    (*member)->address(), state.confirmed, st.error().message()));
      // Whatever the closed connection made the send say, it was the cancel.
      if (!st.ok() && cancel.stop_requested()) return send_error(CoreErrorCode::kCancelled);
      if (st.ok()) {
        outcome.transfer_id = state.transfer_id;
        return outcome;
      }
      // A source changed under the attempt says so, whatever the attempt broke on (a read cut short).
      if (!kf::source_changed(st.error()) && !kf::source_stamp_check(path, stamp).ok()) {
        KST_TRY_STATUS(kf::chunk_keys_generate(state));
        return kf::source_changed_error();
      }
      if (final_failure(st.error())) return std::move(st).error();
      fruitless = (state.confirmed > confirmed || state.sent > sent) ? 0 : fruitless + 1;
      last = std::move(st).error();
    }
    if (fruitless < kFruitlessAttemptsMax) (void)cancel.wait_for(parts.retry_pause * (1 << fruitless));
  }
  return std::move(*last);
}

Result<LanSendOutcome> lan_send_bytes(const LanSendParts& parts, std::string_view device_id, std::string_view name,
                                      std::string_view mime, ByteView bytes) {
  if (bytes.size() > kf::kWholeOfferMax) return core_error(CoreError::too_large(bytes.size(), kf::kWholeOfferMax));
  KST_TRY(const SendSetup setup, send_setup(parts));
  KST_TRY(auto member, setup.runtime->dial_member(device_id));
  kst::lan::Session& s = member->session();
  KST_TRY_STATUS(write_op_frame(s, "fileoffer"));
  LanSendOutcome outcome;
  outcome.size = bytes.size();
  outcome.attempts = 1;
  KST_TRY_STATUS(kf::lan_offer_send_whole(s, crypto::key_view(setup.key), std::string(name), std::string(mime),
                                          setup.from_name, bytes, &outcome.transfer_id));
  return outcome;
}

}  // namespace kst::desktop::filesend
