#include "desktop/transfers/transfers_service.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/encoding.hpp"
#include "core/base/error_kind.hpp"
#include "core/base/log.hpp"
#include "core/crypto/random.hpp"
#include "core/json/enum_word.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/keyguard/vault_keys_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/transfers/received_files.hpp"

namespace kst::desktop::transfers {

namespace {

constexpr std::string_view kBadId = "Invalid transfer id.";

// A transfer between own devices over the LAN: the other device hears of a cancel over the LAN,
// never through the account server.
bool lan_transfer(const FilesendTransfer& t) { return t.transport == "lan"; }
constexpr std::string_view kHistoryUnavailable = "transfer history is unavailable";

// Opened at each use: the vault key may be cached or dropped at any time.
std::function<std::optional<::kst::filesend::ResumeStore>()> transfers_resume_store(
    keyguard::VaultKeys& keys, const platform::KnownFolders& folders) {
  return [&keys, &folders]() -> std::optional<::kst::filesend::ResumeStore> {
    const auto data = folders.data_dir();
    if (!data) return std::nullopt;
    auto key = keys.cached_vault_key();
    if (!key) return std::nullopt;
    auto store = ::kst::filesend::resume_store_open(
        *data / "filesend_state", crypto::key_view(::kst::filesend::resume_store_key(crypto::key_view(*key))));
    if (!store.ok()) return std::nullopt;
    return std::move(store).value();
  };
}

Result<std::string> new_transfer_id() {
  KST_TRY(const auto bytes, crypto::random_bytes16());
  return hex_encode(ByteView(bytes.data(), bytes.size()));
}

}  // namespace

TransfersService::~TransfersService() { stop(); }

Status TransfersService::start(service::ServiceContext& context) {
  if (!context.clock) return Error("no clock");
  settings_ = context.settings;
  if (auto shell = context.need<service::ShellHandle>(name(), "shell"); shell.ok()) shell_ = *shell;
  if (auto routes = context.need<TransferRoutes>(name(), "filesend"); routes.ok()) {
    routes_ = *routes;
    if (!parts_.driver) parts_.driver = routes_->transfer_driver();
    if (!parts_.cancel_receive)
      parts_.cancel_receive = [r = routes_](std::string_view id) { return r->cancel_receipt(id); };
  }
  if (!parts_.resume_store)
    if (auto keys = context.need<keyguard::VaultKeys>(name(), "vault_keys"); keys.ok() && context.folders)
      parts_.resume_store = transfers_resume_store(**keys, *context.folders);
  if (!parts_.also_saved)
    if (auto general = context.need<general::GeneralService>(name(), "general"); general.ok())
      parts_.also_saved = [g = *general] { return g->saved_paths(); };
  // A copy of the sink: the book and the supervisor log for as long as they live.
  log_ = [sink = context.log](std::string_view line) {
    if (sink)
      sink(line);
    else
      log_line(line);
  };
  std::filesystem::path data;
  if (context.folders)
    if (auto d = context.folders->data_dir()) data = *d;
  book_ = std::make_unique<TransferBook>(data.empty() ? data : data / "transfers.db", *context.clock, log_);
  book_->pass_changes_to(list_changes_);
  list_changes_->ring();  // another book, perhaps over another file
  outbox_ = std::make_unique<DeviceOutbox>(data.empty() ? data : data / "filesend_state");
  mail_ = std::make_unique<EmailOutbox>(outbox_->folder());
  SupervisorParts supervised{book_.get(),         outbox_.get(), parts_.driver.get(),
                             parts_.resume_store, log_,          data.empty() ? nullptr : mail_.get()};
  if (routes_) {
    supervised.waiting_receipts = [r = routes_] { return r->waiting_receipts(); };
    supervised.receipt_wait_left_ms = [r = routes_](std::string_view id) { return r->receipt_wait_left_ms(id); };
  }
  supervised.sleeping = parts_.supervisor_sleeping;
  supervisor_ = std::make_unique<TransferSupervisor>(std::move(supervised));
  // Reconciled before anything else records a transfer: a file that starts arriving now is not
  // taken for a row the last run left behind.
  supervisor_->start_up();
  started_book_.store(book_.get());
  if (routes_) routes_->transfers_joined(this);
  if (!context.threads) return {};
  TransferSupervisor* sup = supervisor_.get();
  auto guard = context.guard;
  auto started = context.threads->start({"filesend-supervisor"}, [sup, guard] {
    if (guard)
      guard("filesend-supervisor", [sup] { sup->run(); });
    else
      sup->run();
  });
  if (!started.ok()) {
    leave_routes();
    return std::move(started).error().context("starting the transfer supervisor");
  }
  thread_ = std::move(started).value();
  return {};
}

void TransfersService::stop() {
  leave_routes();
  if (supervisor_) supervisor_->stop();
  if (thread_) thread_->join();
  thread_.reset();
}

// Once only: the destructor's stop comes after the services this one joined may be gone.
void TransfersService::leave_routes() {
  if (TransferRoutes* routes = std::exchange(routes_, nullptr)) routes->transfers_joined(nullptr);
}

commands::CmdResult<std::vector<FilesendTransfer>> TransfersService::queue_send(const std::string& device_id,
                                                                                const std::vector<std::string>& paths) {
  const auto device = parts_.driver ? parts_.driver->device_name(device_id) : std::nullopt;
  if (!device) return commands::command_error_from_message("Invalid device id.");
  // Without a state folder the entry would be "queued" with nothing behind it.
  if (outbox_->folder().empty()) return commands::command_error_from_message("No folder is available for sends.");
  std::vector<FilesendTransfer> out;
  if (paths.empty()) return commands::command_error_from_message("Choose at least one file to send.");
  // Every path is checked before any is queued: a bad pick queues nothing.
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec))
      return commands::command_error_from_message("Folders cannot be sent; pick a file instead.");
    if (!std::filesystem::is_regular_file(p, ec))
      return commands::command_error_from_message("Not a file: " + std::filesystem::path(p).filename().string());
    // Refused now, not after the receiving device has turned the whole file away.
    const std::uint64_t size = std::filesystem::file_size(p, ec);
    if (auto refused = ec ? std::nullopt : parts_.driver->device_send_refusal(size))
      return commands::command_error_with_kind("transfers_send", ErrorKind::kValidation, *refused);
  }
  for (const auto& p : paths) {
    auto id = new_transfer_id();
    if (!id.ok()) return commands::command_error("transfers_send", id.error());
    DeviceOutboxEntry e{*id, device_id, *device, p, book_->now_ms(), 0};
    FilesendTransfer t;
    t.transfer_id = e.id;
    t.direction = std::string(kDirectionSend);
    t.peer = e.device_name;
    t.filename = std::filesystem::path(p).filename().string();
    t.status = std::string(state::kQueued);
    t.updated_at = e.queued_at_ms;
    t.transport = "lan";
    // Listed before the entry exists: once it does, the supervisor may start it at any moment, and
    // its "sending" must not be overwritten by this "queued".
    book_->upsert(t);
    auto written = outbox_->write(e);
    if (!written.ok()) {
      book_->remove(e.id);
      return commands::command_error("transfers_send", written.error());
    }
    out.push_back(std::move(t));
  }
  supervisor_->wake();
  return out;
}

commands::CmdResult<std::vector<FilesendTransfer>> TransfersService::search(const TransfersSearchArgs& a) const {
  auto db = book_->store();
  if (!db) return commands::command_error_from_message(kHistoryUnavailable);
  auto rows = db->list(a.query, a.limit, a.offset);
  if (!rows.ok()) return commands::command_error_internal("transfers_search", rows.error().message());
  std::vector<FilesendTransfer> out;
  out.reserve(rows->size());
  // The live entry wins over its row: it has the current progress, transport and error.
  for (const auto& r : *rows) out.push_back(book_->find(r.transfer_id).value_or(transfer_from_row(r)));
  return out;
}

commands::CmdStatus TransfersService::remove(const std::string& id) {
  if (!transfer_id_valid(id)) return commands::command_error_from_message(kBadId);
  book_->remove(id);
  auto removed = outbox_->remove(id);
  if (removed.ok()) removed = mail_->remove(id);
  if (!removed.ok() && log_) log_("outbox store: remove write-through failed: " + removed.error().message());
  return commands::cmd_ok();
}

commands::CmdStatus TransfersService::clear_finished() {
  auto db = book_->store();
  if (!db) return commands::command_error_from_message(kHistoryUnavailable);
  auto deleted = db->delete_finished();
  if (!deleted.ok()) return commands::command_error_internal("transfers_clear_finished", deleted.error().message());
  book_->drop_finished();
  return commands::cmd_ok();
}

std::map<std::string, bool> TransfersService::file_state(const std::vector<std::string>& ids) const {
  auto db = book_->store();
  if (!db) return {};
  std::vector<TransferRow> rows;
  for (const auto& id : ids) {
    if (!transfer_id_valid(id)) continue;
    auto row = db->get(id);
    if (row.ok() && *row) rows.push_back(std::move(**row));
  }
  return transfers_saved_file_presence(rows);
}

void TransfersService::withdraw_if_idle(const FilesendTransfer& t, bool running, const DeviceOutboxEntry& entry) {
  // Broken off between attempts: the device may hold part of it, and no send is there to say so
  // (a running one tells the device itself when it stops).
  if (!running && t.status == state::kInterrupted)
    supervisor_->withdraw_later({t.transfer_id, entry.device_id, entry.path});
}

commands::CmdStatus TransfersService::cancel(const std::string& id) {
  if (!transfer_id_valid(id)) return commands::command_error_from_message(kBadId);
  // Under the supervisor's outbox hold: a send that is starting or ending is not in between.
  auto held = supervisor_->hold_outbox();
  const bool running = book_->raise_cancel(id);
  const auto listed = book_->find(id);
  auto entry = outbox_->read(id);
  if (entry.ok() && *entry) {
    (void)outbox_->remove(id);
    book_->set_state(id, state::kCanceled);
    if (listed) withdraw_if_idle(*listed, running, **entry);
    return commands::cmd_ok();
  }
  held.unlock();
  if (listed && listed->direction == kDirectionReceive && !transfer_state_finished(listed->status)) {
    if (parts_.cancel_receive) (void)parts_.cancel_receive(id);
    // An interrupted internet receive: its sender would go on resuming it, also when this device
    // can no longer read the resume state. A running one tells it itself when its flag stops it.
    if (supervisor_->discard_resume_state(id) || !lan_transfer(*listed))
      if (!running) supervisor_->tell_cancelled_later(id);
    // A receive whose flag was raised records its own end; one nothing holds any more ends here.
    if (!running) book_->set_state(id, state::kCanceled);
    return commands::cmd_ok();
  }
  held.lock();  // an e-mail outbox entry is taken out under the hold too: its send checks it there
  auto job = mail_->read(id);
  if (job.ok() && *job) {
    (void)mail_->remove(id);
    book_->set_state(id, state::kCanceled);
    return commands::cmd_ok();
  }
  if (supervisor_->discard_resume_state(id)) book_->set_state(id, state::kCanceled);
  // A finished transfer or one this device no longer lists may still be resumed by the other side
  // (from its own resume state); the notice tells it not to. A running one tells it itself.
  if (!running && !(listed && lan_transfer(*listed))) supervisor_->tell_cancelled_later(id);
  return commands::cmd_ok();
}

std::uint64_t TransfersService::cancel_all() {
  auto held = supervisor_->hold_outbox();
  const auto all = book_->entries();
  for (const auto& t : all) {
    if (transfer_state_finished(t.status)) continue;
    const bool running = book_->raise_cancel(t.transfer_id);
    if (t.direction == kDirectionReceive && parts_.cancel_receive) (void)parts_.cancel_receive(t.transfer_id);
    auto entry = outbox_->read(t.transfer_id);
    const bool to_device = entry.ok() && *entry;
    if (to_device) withdraw_if_idle(t, running, **entry);
    (void)outbox_->remove(t.transfer_id);
    (void)mail_->remove(t.transfer_id);
    const bool resumable = supervisor_->discard_resume_state(t.transfer_id);
    // Every internet transfer still going hears of it, an e-mail send still queued included (its
    // recipient may hold its offer); a running one tells its other side itself.
    if (!running && (resumable || (!to_device && !lan_transfer(t)))) supervisor_->tell_cancelled_later(t.transfer_id);
  }
  for (const auto& t : all) book_->remove(t.transfer_id);
  book_->take_all();
  return all.size();
}

bool TransfersService::stop_all(std::chrono::milliseconds limit) {
  // Stopped first, as a quit stops them: nothing is cancelled, told or deleted before the reset is
  // sure to go ahead, so one that does not stop in time leaves every transfer as it was.
  supervisor_->hold();
  book_->halt_running();
  // Each running transfer sees its flag at its next chunk or wait and ends there.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (book_->running() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (book_->running() > 0) {
    supervisor_->release();
    return false;
  }
  (void)cancel_all();
  supervisor_->serve_withdrawals();
  book_->close_store();
  supervisor_->release();  // the list goes on, empty, for what comes after the reset
  return true;
}

commands::CmdStatus TransfersService::resume_now(const std::string& id) {
  if (!transfer_id_valid(id)) return commands::command_error_from_message(kBadId);
  book_->request_resume_now(id);
  supervisor_->wake();
  return commands::cmd_ok();
}

commands::CmdStatus TransfersService::open_received(const std::string& path, bool reveal) {
  auto checked =
      received_path_check(*book_, path, parts_.also_saved ? parts_.also_saved() : std::vector<std::string>{});
  if (!checked.ok()) return commands::command_error_from_message(checked.error().message());
  const std::string_view context = reveal ? "reveal_received_path" : "open_received_path";
  if (shell_ == nullptr) return commands::command_error_from_opener(context, "no program opens files here");
  // The system file manager opens the folder; the file is the only one the check let through.
  const std::filesystem::path target = reveal ? checked->parent_path() : *checked;
  auto opened = shell_->open(target.string());
  if (!opened.ok()) return commands::command_error_from_opener(context, opened.error().to_string());
  return commands::cmd_ok();
}

PrivacyView TransfersService::privacy() const {
  const auto config = settings_->snapshot();
  PrivacyView v;
  v.mode = std::string(json::enum_word(config->privacy_mode));
  for (const auto& [email, o] : config->per_contact_direct) v.per_contact.emplace(email, json::enum_word(o));
  return v;
}

commands::CmdStatus TransfersService::set_privacy(const PrivacyArgs& a) {
  const auto mode = json::enum_from_word<settings::PrivacyMode>(a.mode);
  if (!mode.ok()) return commands::command_error_internal("filesend_set_privacy", "bad mode");
  std::map<std::string, settings::DirectOverride> overrides;
  for (const auto& [email, word] : a.per_contact) {
    const auto o = json::enum_from_word<settings::DirectOverride>(word);
    if (!o.ok()) return commands::command_error_internal("filesend_set_privacy", "bad override");
    overrides.emplace(email, *o);
  }
  auto saved = settings_->change([&](settings::AppConfig& c) {
    c.privacy_mode = *mode;
    c.per_contact_direct = overrides;
  });
  if (!saved.ok()) return commands::command_error("filesend_set_privacy", saved.error());
  return commands::cmd_ok();
}

commands::CmdStatus TransfersService::set_receiving_mode(settings::ReceivingMode mode) {
  auto saved = settings_->change([&](settings::AppConfig& c) { c.receiving_mode = mode; });
  if (!saved.ok()) return commands::command_error("set_receiving_mode", saved.error());
  return commands::cmd_ok();
}

commands::CmdStatus TransfersService::set_auto_save(bool enabled) {
  auto saved = settings_->change([&](settings::AppConfig& c) { c.auto_save_received = enabled; });
  if (!saved.ok()) return commands::command_error("set_auto_save_received", saved.error());
  if (log_) log_(std::string("auto_save_received = ") + (enabled ? "true" : "false"));
  return commands::cmd_ok();
}

std::vector<commands::CommandEntry> TransfersService::commands() {
  using commands::CmdResult;
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  // Opening waits for the opener's answer, off the command thread.
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  TransfersService* s = this;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>("filesend_transfers", kSync, [s](const CommandNoArgs&) {
    return CmdResult<std::vector<FilesendTransfer>>(s->transfers());
  }));
  t.push_back(command_entry<TransfersSendArgs>(
      "transfers_send", kSync, [s](const TransfersSendArgs& a) { return s->queue_send(a.target_device_id, a.paths); }));
  t.push_back(command_entry<TransfersSearchArgs>("transfers_search", kSync,
                                                 [s](const TransfersSearchArgs& a) { return s->search(a); }));
  t.push_back(command_entry<TransferIdArgs>("transfers_remove", kSync,
                                            [s](const TransferIdArgs& a) { return s->remove(a.transfer_id); }));
  t.push_back(command_entry<CommandNoArgs>("transfers_clear_finished", kSync,
                                           [s](const CommandNoArgs&) { return s->clear_finished(); }));
  t.push_back(command_entry<TransferIdsArgs>("transfers_file_state", kSync, [s](const TransferIdsArgs& a) {
    return CmdResult<std::map<std::string, bool>>(s->file_state(a.ids));
  }));
  t.push_back(command_entry<TransferIdArgs>("filesend_cancel", kSync,
                                            [s](const TransferIdArgs& a) { return s->cancel(a.transfer_id); }));
  t.push_back(command_entry<CommandNoArgs>(
      "filesend_cancel_all", kSync, [s](const CommandNoArgs&) { return CmdResult<std::uint64_t>(s->cancel_all()); }));
  t.push_back(command_entry<TransferIdArgs>("filesend_resume_now", kSync,
                                            [s](const TransferIdArgs& a) { return s->resume_now(a.transfer_id); }));
  t.push_back(command_entry<ReceivedPathArgs>(
      "open_received_path", kAsync, [s](const ReceivedPathArgs& a) { return s->open_received(a.path, false); }));
  t.push_back(command_entry<ReceivedPathArgs>(
      "reveal_received_path", kAsync, [s](const ReceivedPathArgs& a) { return s->open_received(a.path, true); }));
  t.push_back(command_entry<CommandNoArgs>("filesend_get_privacy", kSync,
                                           [s](const CommandNoArgs&) { return CmdResult<PrivacyView>(s->privacy()); }));
  t.push_back(command_entry<PrivacyArgs>("filesend_set_privacy", kSync,
                                         [s](const PrivacyArgs& a) { return s->set_privacy(a); }));
  t.push_back(command_entry<ReceivingModeArgs>(
      "set_receiving_mode", kSync, [s](const ReceivingModeArgs& a) { return s->set_receiving_mode(a.mode); }));
  t.push_back(command_entry<AutoSaveArgs>("set_auto_save_received", kSync,
                                          [s](const AutoSaveArgs& a) { return s->set_auto_save(a.enabled); }));
  return t;
}

}  // namespace kst::desktop::transfers
