#include "desktop/filesend/internet_send.hpp"

#include <atomic>
#include <system_error>

#include "core/account/account_endpoints.hpp"
#include "core/account/transfer_endpoints.hpp"
#include "core/base/ascii.hpp"
#include "core/base/encoding.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "core/quic/internet_engine.hpp"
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

std::optional<std::string> send_file_name(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (name.empty()) return std::nullopt;
  return name;
}

// What the first lookup says of the recipient's devices being online.
enum class Reach : std::uint8_t { kUnknown, kSomeOnline, kAllOffline };

Reach reach_of(const ka::ApiClient& api, const std::string& token, const std::string& email) {
  auto found = ka::api_lookup(api, token, email);
  if (!found.ok() || found->kind != ka::LookupKind::kDevices || found->devices.empty()) return Reach::kUnknown;
  bool any_said = false, any_online = false;
  for (const auto& d : found->devices) {
    if (!d.online) continue;
    any_said = true;
    any_online = any_online || *d.online;
  }
  if (!any_said) return Reach::kUnknown;
  return any_online ? Reach::kSomeOnline : Reach::kAllOffline;
}

std::optional<DirectPeer> direct_peer_of(const ka::DirectoryDevice& d) {
  auto key = kf::device_pubkey_decode_b64(d.pubkey);
  if (!key.ok()) return std::nullopt;
  // The fingerprint the LAN rung looks for is the key's own, not what the directory says.
  return DirectPeer{kf::device_fingerprint(*key), *key};
}

std::vector<DirectPeer> direct_peers(const ka::ApiClient& api, const std::string& token, const FileSendRequest& r,
                                     bool own_account, bool allowed) {
  std::vector<DirectPeer> out;
  if (!own_account && !allowed) return out;
  auto found = ka::api_lookup(api, token, r.to_email);
  if (!found.ok() || found->kind != ka::LookupKind::kDevices) return out;
  for (const auto& d : found->devices) {
    if (own_account && r.to_device_id && d.device_id != *r.to_device_id) continue;
    auto peer = direct_peer_of(d);
    if (own_account && !r.to_device_id) {
      if (peer) out.push_back(std::move(*peer));
      continue;
    }
    // One device only: the first listed (or the one asked for).
    if (peer) out.push_back(std::move(*peer));
    break;
  }
  return out;
}

Transfer entry_of(const std::string& id, const FileSendRequest& r, std::string_view status,
                  std::optional<std::string> filename, std::uint64_t now) {
  Transfer t;
  t.transfer_id = id;
  t.direction = std::string(transfers::kDirectionSend);
  t.peer = r.to_email;
  t.status = std::string(status);
  t.filename = std::move(filename);
  t.updated_at = now;
  return t;
}

// Parks `paths` in the e-mail outbox under a new id and records the "queued" entry.
Result<Transfer> queue_in_outbox(const InternetHost& host, const FileSendRequest& r, std::vector<std::string> paths,
                                 std::uint64_t start_ms, std::uint32_t attempts) {
  KST_TRY(const std::string id, internet_random_id());
  ::kst::shared_files::OutboxEntry job{id, r.to_email, std::move(paths), start_ms, attempts};
  // Without a state folder nothing could back the entry: the request fails instead of showing a
  // "queued" transfer that nothing will ever send.
  if (!host.mail || host.mail->folder().empty()) return Error("No folder is available for sends.");
  KST_TRY_STATUS(host.mail->write(job));
  Transfer t = transfers::transfer_from_outbox_job(job, state::kQueued, host.now_ms());
  host.book->upsert(t);
  return t;
}

struct FileOutcome {
  Transfer entry;
  bool requeue = false;  // unanswered: the rest of the request goes back to the outbox
  bool stopped = false;  // the program quit before this file had an outcome
  bool backed = false;   // stopped with a resume record, which continues it at the next start
};

// The e-mail outbox entry a request sends, kept in step with it under the supervisor's hold.
class OutboxEntryKeeper {
 public:
  OutboxEntryKeeper(const InternetHost& host, const FileSendRequest& r, std::uint64_t start_ms)
      : host_(host), r_(r), start_ms_(start_ms) {}

  // Whether the entry is still there (a cancel takes it out); true for a request of no entry.
  bool present() const {
    if (!r_.outbox_id || !host_.mail) return true;
    auto held = hold();
    return present_held();
  }
  // Leaves the files from `from` on in the entry (takes it out when none is left), unless a cancel
  // took it out already: then false, and the request goes no further.
  bool keep_from(std::size_t from, std::uint32_t attempts) const {
    if (!r_.outbox_id || !host_.mail) return true;
    auto held = hold();
    if (!present_held()) return false;
    if (from >= r_.paths.size()) {
      (void)host_.mail->remove(*r_.outbox_id);
      return true;
    }
    const ::kst::shared_files::OutboxEntry job = rest(from, attempts);
    if (job.paths != r_.paths || attempts != r_.attempts) (void)host_.mail->write(job);
    return true;
  }
  ::kst::shared_files::OutboxEntry rest(std::size_t from, std::uint32_t attempts) const {
    return {*r_.outbox_id, r_.to_email,
            std::vector<std::string>(r_.paths.begin() + static_cast<std::ptrdiff_t>(from), r_.paths.end()), start_ms_,
            attempts};
  }
  bool keeps() const { return r_.outbox_id && host_.mail; }

 private:
  std::unique_lock<std::mutex> hold() const {
    return host_.hold_outbox ? host_.hold_outbox() : std::unique_lock<std::mutex>();
  }
  bool present_held() const {
    auto held = host_.mail->read(*r_.outbox_id);
    return !held.ok() || *held;  // an unreadable outbox is not taken for a cancel
  }
  const InternetHost& host_;
  const FileSendRequest& r_;
  const std::uint64_t start_ms_;
};

class FileSend {
 public:
  FileSend(const InternetHost& host, const InternetLink& link, const FileSendRequest& r, const kq::EngineContext& ctx,
           const std::vector<DirectPeer>& peers, const std::optional<kf::ResumeStore>& store, bool may_requeue)
      : host_(host), link_(link), r_(r), ctx_(ctx), peers_(peers), store_(store), may_requeue_(may_requeue) {}

  Result<FileOutcome> run(const std::string& path) {
    KST_TRY(id_, internet_random_id());
    const std::optional<std::string> name = send_file_name(path);
    const std::uint64_t size = internet_file_size(path);
    TransferBook& book = *host_.book;
    transfers::CancelFlag flag = book.register_cancel(id_);
    Transfer sending = entry_of(id_, r_, state::kSending, name, host_.now_ms());
    sending.progress_total = size;
    book.upsert(sending);

    const StopToken stop({flag.get(), host_.quitting});
    InternetRouteKit kit(host_, link_, id_, ctx_.own_secret, stop);
    std::atomic<std::uint8_t> rung{kq::kNoRung};
    kq::SendRoute route{[&] { return kit.send_rungs(peers_); }, &rung};
    kq::SendEvents events;
    events.accepted = [&] { accepted_ = true; };
    events.chunk_sent = [&](std::uint64_t seq) {
      const std::uint64_t done = seq + 1 > size / kInternetChunkBytes ? size : (seq + 1) * kInternetChunkBytes;
      book.record_progress(id_, done, size);
    };
    events.stop = &stop;
    events.checkpoint = [&](const kf::SenderResume& record) { checkpoint(record); };
    const Status sent = kq::filesend_engine_send(
        ctx_, {r_.to_email, path, id_, host_.answer_rounds, host_.answer_interval}, std::move(route), events);
    book.unregister_cancel(id_);
    const std::string label(internet_transport_label(rung.load()));
    // A quit leaves the transfer as it stands: its resume record backs it at the next start. A file
    // of an outbox entry that nothing backs stays in the entry and is offered again then, so its
    // row goes rather than wait to be marked as cut off by the restart.
    if (!sent.ok() && host_.quit_stopped(stop, *flag)) {
      if (!r_.outbox_id) return Error("the program is stopping");
      if (!resume_saved_) book.remove(id_);
      FileOutcome stopped;
      stopped.entry = entry_of(id_, r_, state::kInterrupted, name, host_.now_ms());
      stopped.stopped = true;
      stopped.backed = resume_saved_;
      return stopped;
    }

    Transfer done = entry_of(id_, r_, state::kError, name, host_.now_ms());
    done.transport = label;
    if (sent.ok()) {
      drop_resume();
      done.status = std::string(state::kComplete);
      done.bytes = internet_file_size(path);
      if (host_.usage) host_.usage(label, "out", done.bytes);
    } else {
      const Error& e = sent.error();
      if (internet_error_is(e, CoreErrorCode::kSignalingTimeout) && !accepted_ && may_requeue_) {
        drop_resume();
        book.remove(id_);
        return FileOutcome{done, true};
      }
      if (internet_error_is(e, CoreErrorCode::kCancelled)) {
        drop_resume();
        const auto now = book.find(id_);
        const bool by_peer = now && now->status == state::kCancelledByReceiver;
        done.status = std::string(by_peer ? state::kCancelledByReceiver : state::kCanceled);
        // The other side learns of the cancel at once instead of at its own time-out.
        if (!by_peer) (void)ka::api_transfer_cancel(ctx_.api, ctx_.device_token, id_);
      } else if (internet_error_is(e, CoreErrorCode::kCancelledByPeer)) {
        drop_resume();
        done.status = std::string(state::kCancelledByReceiver);
      } else if (resume_saved_ && internet_error_transient(e)) {
        done.status = std::string(state::kInterrupted);
        done.error = e.message();
        host_.log_line("filesend send interrupted: " + e.message());
      } else {
        drop_resume();
        done.error = e.message();
        host_.log_line("filesend send error: " + e.message());
      }
    }
    book.upsert(done);
    return FileOutcome{done, false};
  }

  const std::string& id() const { return id_; }

 private:
  // The record's next_seq is already where a resume over the relay has to start: what the route
  // proved the receiver holds (the engine asks the transport), not what this side wrote out.
  void checkpoint(const kf::SenderResume& record) {
    if (!store_) return;
    const Status st = kf::sender_resume_save(*store_, record);
    if (st.ok())
      resume_saved_ = true;
    else
      host_.log_line("filesend: resume checkpoint failed: " + st.error().message());
  }
  void drop_resume() {
    if (resume_saved_ && store_) (void)kf::resume_state_delete(*store_, id_, kf::ResumeKind::kSend);
  }

  using TransferBook = transfers::TransferBook;
  const InternetHost& host_;
  const InternetLink& link_;
  const FileSendRequest& r_;
  const kq::EngineContext& ctx_;
  const std::vector<DirectPeer>& peers_;
  const std::optional<kf::ResumeStore>& store_;
  const bool may_requeue_;
  std::string id_;
  bool accepted_ = false;
  bool resume_saved_ = false;
};

}  // namespace

Result<std::vector<Transfer>> run_file_send(const InternetHost& host, const FileSendRequest& r) {
  const std::uint64_t start_ms = r.queued_at_ms ? *r.queued_at_ms : host.now_ms();
  KST_TRY(const InternetLink link, host.link());
  KST_TRY(const account::DeviceKey key, host.device_key());
  const auto config = host.settings->snapshot();
  const std::optional<std::string> own_email =
      config->account ? std::optional<std::string>(config->account->email) : std::nullopt;
  const bool own_account = own_email && ascii_iequals(*own_email, r.to_email);
  const ka::ApiClient api = host.client(link.api_base);

  std::vector<Transfer> out;
  bool may_requeue = true;
  if (!r.from_outbox && !own_account) {
    switch (reach_of(api, link.token, r.to_email)) {
      case Reach::kUnknown:
        may_requeue = false;
        break;
      case Reach::kSomeOnline:
        break;
      case Reach::kAllOffline: {
        KST_TRY(Transfer queued, queue_in_outbox(host, r, r.paths, start_ms, r.attempts));
        out.push_back(std::move(queued));
        return out;
      }
    }
  }

  const std::optional<kf::ResumeStore> store = host.resume_store ? host.resume_store() : std::nullopt;
  const std::vector<DirectPeer> peers =
      direct_peers(api, link.token, r, own_account, internet_direct_allowed(*config, r.to_email));

  SettingsPinnedKeys pins(host.settings);
  kq::EngineContext ctx;
  ctx.api = api;
  ctx.device_token = link.token;
  ctx.server = link.server.get();
  ctx.own_email = own_email;
  ctx.own_device_id = config->account ? config->account->device_id : std::string();
  ctx.own_secret = key;
  if (own_email) ctx.target_device = r.to_device_id;
  ctx.pins = &pins;
  ctx.clock = host.clock;
  ctx.reliability = host.reliability;

  const OutboxEntryKeeper entry(host, r, start_ms);
  for (std::size_t j = 0; j < r.paths.size(); ++j) {
    // A cancel of the entry since its pass (or since the last file) stops the request here.
    if (!entry.present()) return out;
    FileSend send(host, link, r, ctx, peers, store, may_requeue);
    KST_TRY(FileOutcome got, send.run(r.paths[j]));
    if (got.stopped) {
      (void)entry.keep_from(got.backed ? j + 1 : j, r.attempts);
      return out;
    }
    if (!got.requeue) {
      out.push_back(std::move(got.entry));
      if (!entry.keep_from(j + 1, r.attempts)) return out;
      continue;
    }
    // Unanswered: this file and the ones after it wait for the recipient, unless that has been
    // tried often or long enough.
    const std::uint32_t next = r.attempts + 1;
    const std::uint64_t now = host.now_ms();
    const bool too_late =
        host.clock && host.clock->wall_ms() > 0 && now > start_ms && now - start_ms >= kRequeueWindowMs;
    if (next >= kSendAttemptsMax || too_late) {
      Transfer gave_up = got.entry;
      gave_up.status = std::string(state::kError);
      gave_up.error = std::string(kGaveUpSending);
      gave_up.updated_at = now;
      host.book->upsert(gave_up);
      out.push_back(std::move(gave_up));
      (void)entry.keep_from(r.paths.size(), r.attempts);
      return out;
    }
    if (entry.keeps()) {
      // The entry itself waits again, with the files still to go.
      if (!entry.keep_from(j, next)) return out;
      Transfer queued = transfers::transfer_from_outbox_job(entry.rest(j, next), state::kQueued, host.now_ms());
      host.book->upsert(queued);
      out.push_back(std::move(queued));
      return out;
    }
    std::vector<std::string> rest(r.paths.begin() + static_cast<std::ptrdiff_t>(j), r.paths.end());
    KST_TRY(Transfer queued, queue_in_outbox(host, r, std::move(rest), start_ms, next));
    out.push_back(std::move(queued));
    return out;
  }
  return out;
}

}  // namespace kst::desktop::filesend
