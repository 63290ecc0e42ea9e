/*
 * Runs a fresh receive and the resumption of broken sends and receives, each from its
 * preconditions to its recorded end. A fresh receive saves a resume record at its checkpoints, and
 * resume_attempt_receive later goes on from that record over the relay. Each driver registers a
 * cancel flag, runs the engine, unregisters the flag and then sorts the result into done,
 * stopping, cancelled, interrupted or failed. That choice settles together what the transfer list
 * shows, whether the resume record stays and, for a receive, whether the part file stays.
 */
#include "desktop/filesend/internet_receive.hpp"

#include <system_error>

#include "core/account/transfer_endpoints.hpp"
#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/error/core_error.hpp"
#include "core/quic/relay_connector.hpp"
#include "desktop/filesend/internet_ladders.hpp"
#include "desktop/filesend/internet_receive_parts.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::filesend {
namespace {

namespace fs = std::filesystem;
namespace kf = ::kst::filesend;
namespace kq = ::kst::quic;
namespace ka = ::kst::account;
using Transfer = transfers::FilesendTransfer;
namespace state = transfers::state;

constexpr std::string_view kNoResumeStore = "vault key unavailable; cannot resume";
constexpr std::string_view kNoResumeState = "no resume state for this transfer";

// Used where the file may already be gone: a missing file is no error, other failures are dropped,
// and an empty path is skipped.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  if (!path.empty()) fs::remove(path, ec);
}

// Bytes covered by the first next_seq chunks, capped at the file's size. The division comes first
// so that the product cannot overflow for a large next_seq. For a file of 10,000,000 bytes the
// quotient is 2: next_seq 2 gives 8,388,576, and next_seq 3 gives the full 10,000,000.
std::uint64_t progress_of(std::uint64_t next_seq, std::uint64_t size) {
  if (next_seq > size / kInternetChunkBytes) return size;
  return std::min(size, next_seq * kInternetChunkBytes);
}

Transfer transfer_entry(std::string_view id, std::string_view direction, const std::string& peer,
                        std::string_view status, std::string_view transport, std::uint64_t now) {
  Transfer t;
  t.transfer_id = std::string(id);
  t.direction = std::string(direction);
  t.peer = peer;
  t.status = std::string(status);
  t.transport = std::string(transport);
  t.updated_at = now;
  return t;
}

// A received file: usage, its entry, the notification and the recently received list.
void record_received(const InternetHost& host, std::string_view id, const std::string& from_email,
                     const fs::path& saved, std::string_view label) {
  // Measured on the saved file, not taken from the progress, and used for both the usage and the
  // row; it is 0 when the file cannot be read.
  const std::uint64_t size = internet_file_size(saved);
  if (host.usage) host.usage(label, "in", size);
  Transfer done = transfer_entry(id, transfers::kDirectionReceive, from_email, state::kComplete, label, host.now_ms());
  const std::string name = saved.filename().string();
  if (!name.empty()) done.filename = name;
  if (!saved.empty()) done.path = saved.string();
  done.bytes = size;
  host.book->upsert(done);
  if (host.notify)
    host.notify(kReceivedTitle,
                "Received " + (name.empty() ? std::string("a file") : name) + " from " + from_email + ".");
  if (!name.empty() && !saved.empty() && host.received) host.received(name, saved.string());
}

// A sender resumes over the relay on its own schedule, minutes after a break at worst, and may
// first have to put again what a direct route carried: a receive that waited in vain for its next
// chunk keeps its part and is tried again, within the supervisor's bounds, as a broken link is.
bool receive_resumable(const Error& e) {
  return internet_error_transient(e) || internet_error_is(e, CoreErrorCode::kReceiveStalled);
}

// The other side's cancel stopped a resumed transfer (the offer poll wrote its status): the row
// keeps saying so, and nothing is told back.
bool ended_by_peer(const transfers::TransferBook& book, std::string_view id) {
  // Reads the row as it stands now, so it has to be asked before the caller writes a status of its
  // own.
  const auto t = book.find(id);
  return t && (t->status == state::kCancelledByReceiver || t->status == state::kCancelledBySender);
}

// Best effort: the answer is dropped, because the transfer has ended on this side either way.
void tell_server_cancelled(const InternetHost& host, const InternetLink& link, std::string_view id) {
  (void)ka::api_transfer_cancel(host.client(link.api_base), link.token, id);
}

}  // namespace

// Returns nothing on success, else the error text and, once the transfer has begun, the stage it
// reached. The early returns, for a missing key, folder or link, come before the row is written,
// so they leave no trace in the transfer list.
std::optional<ReceiveFailure> receive_into_download_folder(const InternetHost& host, const kq::IncomingOffer& offer) {
  auto key = host.device_key();
  if (!key.ok()) return ReceiveFailure{key.error().message()};
  const std::optional<fs::path> folder = internet_download_folder(host);
  if (!folder) return ReceiveFailure{std::string(kNoDownloadFolder)};
  auto got_link = host.link();
  if (!got_link.ok()) return ReceiveFailure{got_link.error().message()};
  const InternetLink link = std::move(got_link).value();
  const auto config = host.settings->snapshot();
  // Between the user's own devices the direct rungs are allowed whatever the privacy settings say.
  // The address is compared without regard to letter case here, unlike the exact match for trusted
  // contacts.
  const bool own_account = config->account && ascii_iequals(config->account->email, offer.from_email);
  const bool direct = own_account || internet_direct_allowed(*config, offer.from_email);

  SettingsPinnedKeys pins(host.settings);
  kq::EngineContext ctx;
  ctx.api = host.client(link.api_base);
  ctx.device_token = link.token;
  ctx.server = link.server.get();
  ctx.own_secret = *key;
  ctx.own_device_id = config->account ? config->account->device_id : std::string();
  ctx.pins = &pins;
  ctx.clock = host.clock;
  ctx.reliability = host.reliability;

  transfers::TransferBook& book = *host.book;
  transfers::CancelFlag flag = book.register_cancel(offer.transfer_id);
  // One token over the transfer's own cancel and the program's quit, so the engine stops for
  // either; quit_stopped tells them apart afterwards. The kit keeps a reference to it, so it is
  // declared before the kit.
  const StopToken stop({flag.get(), host.quitting});
  FolderDownloadSink sink(*folder);
  InternetRouteKit kit(host, link, offer.transfer_id, *key, stop);
  ReceiveStage stage = ReceiveStage::kUnanswered;
  // The key the engine hands over is the sending device's, as the seal named it and the server
  // lists it: the only one a direct rung accepts.
  kq::ReceiveRoute route = [&](const crypto::Bytes32& sender) {
    // The engine's call for a route marks the offer as answered. From here on a cancel by this
    // side has to be told to the server.
    stage = ReceiveStage::kAnswered;
    // When direct routes are not allowed the sender's key is withheld, and the kit then builds the
    // relay alone.
    return kit.receive_route(direct ? std::optional<crypto::Bytes32>(sender) : std::nullopt);
  };

  book.upsert(transfer_entry(offer.transfer_id, transfers::kDirectionReceive, offer.from_email, state::kReceiving, "",
                             host.now_ms()));
  // A receive runs without a store too, but then resume_saved stays false and a broken link ends
  // it in error, not as interrupted.
  const std::optional<kf::ResumeStore> store = host.resume_store ? host.resume_store() : std::nullopt;
  const std::uint64_t started = host.now_ms();
  bool resume_saved = false;
  kq::ReceiveEvents events;
  events.stop = &stop;
  // Progress is recorded with or without a store. Each record repeats the time this receive began,
  // so its age counts from the start and not from the last checkpoint. A failed save is logged and
  // the receive goes on; resume_saved stays true once any save has worked.
  events.checkpoint = [&](std::uint64_t next_seq, std::uint64_t bytes) {
    book.record_progress(offer.transfer_id, bytes, sink.expected_size());
    if (!store) return;
    kf::ReceiverResume r;
    r.transfer_id = offer.transfer_id;
    r.sealed_manifest_b64 = base64_encode(offer.sealed_manifest);
    r.from_email = offer.from_email;
    r.next_seq = next_seq;
    r.temp_path = sink.temp_path().string();
    r.bytes_done = bytes;
    r.started_at_ms = started;
    const Status st = kf::receiver_resume_save(*store, r);
    if (st.ok())
      resume_saved = true;
    else
      host.log_line("filesend: receive checkpoint failed: " + st.error().message());
  };
  auto got = kq::filesend_engine_receive(ctx, offer, route, sink,
                                         {host.chunk_patience, host.chunk_interval, host.reliability}, events);
  // Done before the result is looked at, so no outcome leaves the flag registered; the local flag
  // is still read below.
  book.unregister_cancel(offer.transfer_id);
  const auto drop_resume = [&] {
    if (resume_saved && store) (void)kf::resume_state_delete(*store, offer.transfer_id, kf::ResumeKind::kReceive);
  };

  if (got.ok()) {
    drop_resume();
    record_received(host, offer.transfer_id, offer.from_email, got->path, got->route_label);
    return std::nullopt;
  }
  const Error& e = got.error();
  // Has to come before the cancelled case, since a quit stops the engine through the same token as
  // a cancel. The row is left as it is, and the part file and any saved record are kept for a
  // later resume.
  if (host.quit_stopped(stop, *flag)) {
    sink.keep_temp();
    return ReceiveFailure{"the program is stopping", stage};
  }
  Transfer failed = transfer_entry(offer.transfer_id, transfers::kDirectionReceive, offer.from_email, state::kError, "",
                                   host.now_ms());
  if (internet_error_is(e, CoreErrorCode::kCancelled)) {
    drop_resume();
    // Read again because the sender's cancel may have been written to the row while the engine
    // ran. If so, that status is kept and the server is not told.
    const auto now = book.find(offer.transfer_id);
    const bool by_peer = now && now->status == state::kCancelledBySender;
    failed.status = std::string(by_peer ? state::kCancelledBySender : state::kCanceled);
    if (!by_peer && stage == ReceiveStage::kAnswered) tell_server_cancelled(host, link, offer.transfer_id);
  } else if (resume_saved && receive_resumable(e)) {
    // A resume needs both halves: the record of the last checkpoint and the part file it names.
    sink.keep_temp();
    failed.status = std::string(state::kInterrupted);
    failed.error = e.message();
    host.log_line("filesend receive interrupted: " + e.message());
  } else {
    // Either the error is one that trying again would not cure, or no checkpoint was ever saved;
    // in both cases there is nothing to go on from.
    drop_resume();
    failed.error = e.message();
    host.log_line("filesend accept error: " + e.message());
  }
  book.upsert(failed);
  return ReceiveFailure{e.message(), stage};
}

// Sends the rest of a broken transfer over the relay, from the chunk its record names. An empty
// answer means the transfer reached its end, whether sent, cancelled or failed for good, and its
// record was dropped. A text means that the attempt could not run or broke off again; expiry
// answers with a text too, though it drops the record.
std::optional<std::string> resume_attempt_send(const InternetHost& host, std::string_view id) {
  auto got_link = host.link();
  if (!got_link.ok()) return got_link.error().message();
  const InternetLink link = std::move(got_link).value();
  const std::optional<kf::ResumeStore> store = host.resume_store ? host.resume_store() : std::nullopt;
  if (!store) return std::string(kNoResumeStore);
  auto loaded = kf::sender_resume_load(*store, id);
  if (!loaded.ok()) return loaded.error().message();
  if (!*loaded) return std::string(kNoResumeState);
  kf::SenderResume record = std::move(**loaded);
  // Wipes the loaded record on every return below. It works through a reference, so the record
  // must stay in place until the function ends.
  struct Wipe {
    kf::SenderResume& r;
    ~Wipe() { kf::resume_record_wipe(r); }
  } wipe{record};

  transfers::TransferBook& book = *host.book;
  const std::uint64_t now = host.now_ms();
  // The first test keeps the unsigned subtraction from wrapping: if the clock was set back and now
  // is 1,000 with a start of 5,000, the record counts as fresh, not as ages old. An age of exactly
  // kResumeMaxAgeMs is already expired.
  if (now > record.started_at_ms && now - record.started_at_ms >= kResumeMaxAgeMs) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kSend);
    book.set_state(id, state::kError);
    return std::string(kResumeExpired);
  }
  const std::string name = fs::path(record.file_path).filename().string();
  const std::uint64_t size = internet_file_size(record.file_path);
  transfers::CancelFlag flag = book.register_cancel(std::string(id));
  const StopToken stop({flag.get(), host.quitting});
  Transfer sending = transfer_entry(id, transfers::kDirectionSend, record.to_email, state::kSending, "relay", now);
  if (!name.empty()) sending.filename = name;
  sending.progress_sent = progress_of(record.next_seq, size);
  sending.progress_total = size;
  book.upsert(sending);
  host.telemetry_event("xfer_resumed", "relay");

  const Status sent = kq::engine_resume_send(
      record, record.next_seq, kq::relay_transport_new(host.client(link.api_base), link.token, std::string(id)), &stop,
      [&](std::uint64_t next_seq) {
        book.record_progress(id, progress_of(next_seq, size), size);
        // The update goes into a copy, so the record keeps the position this attempt began with.
        // The copy is wiped by hand because the guard above covers only the original.
        kf::SenderResume copy = record;
        copy.next_seq = next_seq;
        const Status st = kf::sender_resume_save(*store, copy);
        kf::resume_record_wipe(copy);
        if (!st.ok()) host.log_line("filesend: resume checkpoint failed: " + st.error().message());
      },
      host.reliability);
  book.unregister_cancel(std::string(id));

  if (sent.ok()) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kSend);
    if (host.usage) host.usage("relay", "out", size);
    Transfer done = sending;
    done.status = std::string(state::kComplete);
    done.updated_at = host.now_ms();
    done.bytes = size;
    done.progress_sent = done.progress_total = 0;
    book.upsert(done);
    return std::nullopt;
  }
  const Error& e = sent.error();
  // Nothing is written at a quit: the record holds the last checkpoint that was saved, and the row
  // still shows the transfer as it ran.
  if (host.quit_stopped(stop, *flag)) return std::string("the program is stopping");
  if (internet_error_is(e, CoreErrorCode::kCancelled)) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kSend);
    // The record goes whichever side cancelled; the row is changed and the server told only when
    // the cancel came from this side.
    if (!ended_by_peer(book, id)) {
      book.set_state(id, state::kCanceled);
      tell_server_cancelled(host, link, id);
    }
    return std::nullopt;
  }
  if (internet_error_transient(e)) {
    host.log_line("filesend resume send still interrupted: " + e.message());
    // The record is kept, so a later attempt starts from the last chunk saved.
    book.set_state(id, state::kInterrupted);
    return e.message();
  }
  (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kSend);
  host.log_line("filesend resume send failed: " + e.message());
  host.telemetry_event("xfer_failed", transfer_failure_detail(e));
  book.set_state(id, state::kError, e.message());
  return std::nullopt;
}

// Follows the resumed send, with a part file to look after as well. Wherever the record is dropped
// without success the part is removed too, and wherever the record is kept the part is kept, so
// neither is left without the other.
std::optional<std::string> resume_attempt_receive(const InternetHost& host, std::string_view id) {
  auto got_link = host.link();
  if (!got_link.ok()) return got_link.error().message();
  const InternetLink link = std::move(got_link).value();
  auto key = host.device_key();
  if (!key.ok()) return std::string("no device key; relink the account");
  const std::optional<kf::ResumeStore> store = host.resume_store ? host.resume_store() : std::nullopt;
  if (!store) return std::string(kNoResumeStore);
  auto loaded = kf::receiver_resume_load(*store, id);
  if (!loaded.ok()) return loaded.error().message();
  if (!*loaded) return std::string(kNoResumeState);
  const kf::ReceiverResume record = std::move(**loaded);
  const std::optional<fs::path> folder = internet_download_folder(host);
  if (!folder) return std::string(kNoDownloadFolder);

  transfers::TransferBook& book = *host.book;
  const std::uint64_t now = host.now_ms();
  if (now > record.started_at_ms && now - record.started_at_ms >= kResumeMaxAgeMs) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kReceive);
    remove_quietly(record.temp_path);
    book.set_state(id, state::kError, std::string(kResumeExpired));
    return std::string(kResumeExpired);
  }
  transfers::CancelFlag flag = book.register_cancel(std::string(id));
  Transfer receiving =
      transfer_entry(id, transfers::kDirectionReceive, record.from_email, state::kReceiving, "relay", now);
  // The bytes done come from the record; the total reaches the row with the checkpoints, from the
  // sink.
  receiving.progress_sent = record.bytes_done;
  book.upsert(receiving);
  host.telemetry_event("xfer_resumed", "relay");

  FolderDownloadSink sink(*folder);
  const StopToken stop({flag.get(), host.quitting});
  kq::ReceiveEvents events;
  events.stop = &stop;
  events.checkpoint = [&](std::uint64_t next_seq, std::uint64_t bytes) {
    book.record_progress(id, bytes, sink.expected_size());
    // Only the position and the byte count change. The copied start time stays that of the first
    // attempt, so repeated resumes do not put off the expiry.
    kf::ReceiverResume copy = record;
    copy.next_seq = next_seq;
    copy.bytes_done = bytes;
    const Status st = kf::receiver_resume_save(*store, copy);
    if (!st.ok()) host.log_line("filesend: receive checkpoint failed: " + st.error().message());
  };
  // A resumed receive always takes the rest from the relay, whatever carried the first part.
  const auto relay = [&](std::uint64_t) {
    return kq::relay_transport_new(host.client(link.api_base), link.token, std::string(id));
  };
  auto got = kq::engine_resume_receive(record, crypto::key_view(*key), relay, sink,
                                       {host.chunk_patience, host.chunk_interval, host.reliability}, events);
  book.unregister_cancel(std::string(id));

  if (got.ok()) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kReceive);
    record_received(host, id, record.from_email, *got, "relay");
    return std::nullopt;
  }
  const Error& e = got.error();
  // Tested ahead of the cancelled case for the same reason as in a fresh receive: treating a quit
  // as a cancel would delete the part and the record.
  if (host.quit_stopped(stop, *flag)) {
    sink.keep_temp();
    return std::string("the program is stopping");
  }
  if (internet_error_is(e, CoreErrorCode::kCancelled)) {
    (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kReceive);
    remove_quietly(record.temp_path);
    if (!ended_by_peer(book, id)) {
      book.set_state(id, state::kCanceled, std::nullopt);
      tell_server_cancelled(host, link, id);
    }
    return std::nullopt;
  }
  // Wider than the test for a resumed send: a receive that stalled waiting for its next chunk also
  // keeps its part and waits for another try.
  if (receive_resumable(e)) {
    sink.keep_temp();
    host.log_line("filesend resume receive still interrupted: " + e.message());
    book.set_state(id, state::kInterrupted);
    return e.message();
  }
  host.log_line("filesend resume receive failed: " + e.message());
  host.telemetry_event("xfer_failed", transfer_failure_detail(e));
  (void)kf::resume_state_delete(*store, id, kf::ResumeKind::kReceive);
  // With the record and the part both gone nothing can be resumed, so the row takes the error text
  // and the empty answer marks the transfer as settled.
  remove_quietly(record.temp_path);
  book.set_state(id, state::kError, e.message());
  return std::nullopt;
}

}  // namespace kst::desktop::filesend
