#include "desktop/filesend/filesend_lan_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "core/filesend/partial_receipts.hpp"
#include "core/filesend/progress_throttle.hpp"
#include "core/json/record.hpp"
#include "desktop/filesend/lan_receipt_record.hpp"
#include "desktop/filesend/lan_receive_progress.hpp"
#include "desktop/filesend/offer_poll.hpp"
#include "desktop/filesend/receive_temp.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/keyguard/vault_keys_service.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/sync_service.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::filesend {

namespace kf = ::kst::filesend;

namespace {

constexpr std::string_view kWithdrawnText = "The sending device cancelled this file.";
// A receipt this device's user cancelled ends its live row in the word the transfers list uses.
constexpr std::string_view kCancelledHereText = "Cancelled";

std::string lan_file_waiting_notice(const IncomingLanOffer& o) {
  return fmt::format("{} wants to send you {}.", o.from_name.empty() ? "A trusted device" : o.from_name,
                     o.name.empty() ? "a file" : o.name);
}

// Receipts report from their session threads: each id's progress through a 250 ms gate, to the
// pages and to the transfers list (whose every change wakes the list's readers, too often for each
// chunk of a fast link), and every other step to the list at once.
class ReceiveEvents {
 public:
  // `carry_over`: hands a receipt starting again the Save the user gave it before; whether it did.
  ReceiveEvents(std::function<void(std::string_view, std::string_view)> emit, LanReceiptRecorder record,
                std::function<bool(std::string_view id)> carry_over)
      : emit_(std::move(emit)), record_(std::move(record)), carry_over_(std::move(carry_over)) {}

  void started(const kf::LanOfferSummary& s, std::uint64_t done) {
    {
      std::lock_guard hold(lock_);
      gates_[s.transfer_id] = kf::ProgressThrottle{};
    }
    note({LanReceiptStep::kStarted, s.transfer_id, s.from_name, s.name, done, s.size, {}, {}});
    // A file the user saved already asks nothing of the pages: no card comes for it.
    if (carry_over_ && carry_over_(s.transfer_id)) return;
    send(LanReceiveStarted{s.transfer_id, s.name, s.from_name, s.size, s.mime});
  }
  void advanced(std::string_view id, std::uint64_t done, std::uint64_t total) {
    {
      std::lock_guard hold(lock_);
      auto gate = gates_.find(std::string(id));
      if (gate == gates_.end() || !kf::emit_throttle_due(gate->second, done, total)) return;
    }
    note({LanReceiptStep::kProgress, std::string(id), {}, {}, done, total, {}, {}});
    // The whole is told by `received`, once the file waits for the user: a page that sees it asks
    // for the waiting files at once and finds this one there.
    if (done < total) send(LanReceiveAdvanced{std::string(id), done, total});
  }
  void failed(std::string_view id, std::string_view message) {
    forget(id);
    send(LanReceiveFailed{std::string(id), std::string(message)});
    note({LanReceiptStep::kFailed, std::string(id), {}, {}, 0, 0, std::string(message), {}});
  }
  void parked(std::string_view id, std::string_view message) {
    forget(id);
    note({LanReceiptStep::kParked, std::string(id), {}, {}, 0, 0, std::string(message), {}});
  }
  // After the file has gone into the waiting list (`waiting`; not when the list refused it).
  void received(std::string_view id, std::uint64_t size, bool waiting) {
    forget(id);
    note({LanReceiptStep::kReceived, std::string(id), {}, {}, size, size, {}, {}});
    if (waiting) send(LanReceiveAdvanced{std::string(id), size, size});
  }
  // The user's own cancel already ended the transfers list's row.
  void withdrawn(std::string_view id, bool cancelled_here) {
    forget(id);
    send(LanReceiveFailed{std::string(id), std::string(cancelled_here ? kCancelledHereText : kWithdrawnText)});
    if (!cancelled_here) note({LanReceiptStep::kWithdrawn, std::string(id), {}, {}, 0, 0, {}, {}});
  }

 private:
  void forget(std::string_view id) {
    std::lock_guard hold(lock_);
    gates_.erase(std::string(id));
  }
  void send(const LanReceiveProgress& progress) {
    if (!emit_) return;
    auto payload = json::record_encode_checked(lanfile_progress_payload(progress));
    if (payload.ok()) emit_("lanfile-progress", *payload);
  }
  void note(const LanReceiptNote& n) {
    if (record_) record_(n);
  }

  std::function<void(std::string_view, std::string_view)> emit_;
  LanReceiptRecorder record_;
  std::function<bool(std::string_view id)> carry_over_;
  std::mutex lock_;
  std::map<std::string, kf::ProgressThrottle> gates_;
};

}  // namespace

Status FilesendLanService::start(service::ServiceContext& context) {
  if (!context.clock) return Error("service filesend-lan needs the clock");
  sync::SyncService* engine = nullptr;
  if (auto found = context.need<sync::SyncService>(name(), "sync"); found.ok()) engine = *found;
  general::GeneralService* general = nullptr;
  if (auto found = context.need<general::GeneralService>(name(), "general"); found.ok()) general = *found;

  std::function<std::optional<crypto::Key32>()> session_key;
  std::function<std::shared_ptr<sync::LanRuntime>()> runtime;
  if (engine) {
    session_key = [engine] { return engine->engine_session_key(); };
    runtime = [engine] { return engine->lan_runtime(); };
  }
  // Each step of every file another own device sends here, as a row of the transfers list.
  LanReceiptRecorder record = [joined = joined_](const LanReceiptNote& note) {
    transfers::TransfersService* list = joined->load();
    if (auto* book = list ? list->started_book() : nullptr) lan_receipt_record(*book, note);
  };

  kf::LanOfferInbox::Parts parts;
  parts.session_key = session_key;
  if (context.folders) {
    if (auto data = context.folders->data_dir()) {
      parts.spool_folder = *data / "spool";
      // The files that waited for the user when the last run ended come back from there (and the
      // spool files no record names are swept) at the end of the start, or once the key is there.
      commands_.keeping.folder = parts.spool_folder;
      commands_.given_saves = std::make_shared<GivenSaves>(*parts.spool_folder / "saves-given.json");
      if (auto keys = context.need<keyguard::VaultKeys>(name(), "vault_keys"); keys.ok()) {
        commands_.keeping.key = [keys = *keys]() -> std::optional<crypto::Key32> {
          const auto vault_key = keys->cached_vault_key();
          if (!vault_key) return std::nullopt;
          return kf::waiting_offers_key(crypto::key_view(*vault_key));
        };
        // A receipt's stored chunks are kept across a kill by a record of their own.
        commands_.keeping.partial_key = [keys = *keys]() -> std::optional<crypto::Key32> {
          const auto vault_key = keys->cached_vault_key();
          if (!vault_key) return std::nullopt;
          return kf::partial_receipts_key(crypto::key_view(*vault_key));
        };
        parts.record_key = commands_.keeping.partial_key;
      }
      // The same folder notes the temporaries saves write into the save folder: a killed program's
      // receipts are gone with it, and so is what they were writing, but for a Save the user gave,
      // which the sender may yet continue into it within the hour a broken receipt waits for it.
      commands_.temp_notes = parts.spool_folder;
      const ReceiveTempSweep temps = receive_temp_sweep(
          *parts.spool_folder, [given = commands_.given_saves](std::string_view id) { return given->contains(id); },
          context.clock->wall_ms() -
              std::chrono::duration_cast<std::chrono::milliseconds>(kf::kParkedOfferLife).count());
      if (temps.files > 0)
        context.log_line(fmt::format("swept {} unfinished received file(s) from the save folder, {} bytes", temps.files,
                                     temps.bytes));
    }
  }
  parts.log = [&context](std::string_view line) { context.log_line(line); };
  auto events = std::make_shared<ReceiveEvents>(context.emit, record,
                                                [this](std::string_view id) { return carry_over_save(commands_, id); });
  parts.on_start = [events](const kf::LanOfferSummary& s) { events->started(s, 0); };
  parts.on_progress = [events](std::string_view id, std::uint64_t done, std::uint64_t total) {
    events->advanced(id, done, total);
  };
  parts.on_error = [events](std::string_view id, std::string_view message) { events->failed(id, message); };
  parts.on_parked = [events](std::string_view id, std::string_view message) { events->parked(id, message); };
  // A file that arrived whole is the program's at once, not the page's poll's: the windows may be
  // closed (they run in a process of their own), and the user hears of it all the same.
  parts.on_received = [this, events, notify = context.notify](std::string_view id, std::uint64_t size) {
    const std::vector<IncomingLanOffer> taken = take_received_lan_files(commands_);
    events->received(id, size, std::any_of(taken.begin(), taken.end(), [id](const IncomingLanOffer& o) {
                       return o.transfer_id == id;
                     }));
    for (const IncomingLanOffer& o : taken)
      if (notify) notify(kOfferTitle, lan_file_waiting_notice(o));
  };
  // An offer's one admission is its place among the files waiting here, taken by its header.
  parts.place = [incoming = commands_.incoming](const kf::OfferPlace& offer) {
    return incoming->place(offer_load(offer));
  };
  parts.unplace = [incoming = commands_.incoming](std::uint64_t ticket) { incoming->release(ticket); };
  parts.resume_save = [this](const kf::LanOfferSummary& file, std::uint32_t chunk_size) {
    return resume_given_save(commands_, file, chunk_size);
  };
  // An offer the user has not answered yet goes too: the sender took it back.
  std::shared_ptr<IncomingLanFiles> incoming = commands_.incoming;
  parts.on_withdrawn = [this, events, incoming](std::string_view id, std::string_view peer, bool cancelled_here) {
    (void)incoming->drop_from(id, peer);
    forget_given_save(commands_, id);
    events->withdrawn(id, cancelled_here);
  };
  inbox_ = std::make_shared<kf::LanOfferInbox>(std::move(parts));

  commands_.settings = context.settings.get();
  commands_.folders = context.folders;
  commands_.clock = context.clock;
  commands_.dialogs = general ? general->dialogs() : nullptr;
  commands_.send.runtime = runtime;
  commands_.send.session_key = session_key;
  commands_.send.activity = parts_.activity;
  commands_.send.reliability = context.reliability.get();
  commands_.send.threads = context.threads;
  commands_.send.log = [&context](std::string_view line) { context.log_line(line); };
  settings::SettingsStore* store = context.settings.get();
  commands_.send.from_name = [store] { return store ? settings::device_display_name(*store->snapshot()) : ""; };
  std::weak_ptr<kf::LanOfferInbox> inbox = inbox_;
  commands_.inbox = [inbox] { return inbox.lock(); };
  commands_.emit = context.emit;
  // A file for every trusted device goes with the engine's next pass.
  if (engine)
    commands_.broadcast_file = [engine](std::string file_name, Bytes bytes) {
      return engine->post_request(sync::SendFileRequest{std::move(file_name), std::move(bytes)});
    };
  commands_.record = record;
  if (general)
    commands_.received = [general](std::string file_name, std::string path) {
      general->file_saved({std::move(file_name), std::move(path)});
    };
  commands_.log = [&context](std::string_view line) { context.log_line(line); };
  driver_ = std::make_shared<OwnDeviceDriver>(commands_.send);
  // The Send files tab coming on screen tries the sends waiting for a device at once instead of at
  // the list's next outbox pass. A LAN send's own start raises the same count and wakes nothing:
  // the supervisor starts those sends itself, and a wake from each would start the next pass at
  // once, offering the files a device away or with no room could not take many times a second.
  if (P2pActivity* activity = parts_.activity)
    activity->signal = [joined = joined_, activity](P2pSignal signal) {
      if (signal != P2pSignal::kActive || !activity->window_open.load()) return;
      if (transfers::TransfersService* list = joined->load()) list->wake_supervisor();
    };
  restore_kept_lan_files(commands_);
  return {};
}

void FilesendLanService::stop() { commands_.incoming->keep_on_disk(); }

std::optional<std::int64_t> FilesendLanService::receipt_wait_left_ms(std::string_view transfer_id) {
  const auto left = inbox_ ? inbox_->waiting_for_sender(std::string(transfer_id)) : std::nullopt;
  if (!left) return std::nullopt;
  return left->count();
}

std::vector<std::string> FilesendLanService::waiting_receipts() {
  restore_kept_lan_files(commands_);
  return commands_.incoming->lan_ids();
}

bool FilesendLanService::cancel_receipt(std::string_view transfer_id) {
  forget_given_save(commands_, transfer_id);
  const bool held = inbox_ && inbox_->cancel(std::string(transfer_id));
  const bool waiting = drop_incoming_lan_file(commands_, transfer_id);
  return held || waiting;
}

void FilesendLanService::drop_received() {
  if (inbox_) inbox_->drop_all();
  commands_.incoming->clear();
}

std::vector<service::LanRoute> FilesendLanService::lan_routes() {
  std::shared_ptr<kf::LanOfferInbox> inbox = inbox_;
  return {{"fileoffer", [inbox](::kst::lan::Session& session, ::kst::mesh::MeshState&) {
             if (!inbox) return Status(Error("file offers are not being received"));
             return inbox->serve(session);
           }}};
}

}  // namespace kst::desktop::filesend
