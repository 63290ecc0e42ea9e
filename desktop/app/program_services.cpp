#include "desktop/app/program_services.hpp"

#include "desktop/account/account_service.hpp"
#include "desktop/app/app_version.hpp"
#include "desktop/app/lan_receipt_record.hpp"
#include "desktop/app/own_device_driver.hpp"
#include "desktop/app/program_platform.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/app/shell_service.hpp"
#include "desktop/contacts/contacts_service.hpp"
#include "desktop/dedupe/dedupe_service.hpp"
#include "desktop/diagnostics/diagnostics_service.hpp"
#include "desktop/filesend/filesend_internet_service.hpp"
#include "desktop/filesend/filesend_lan_service.hpp"
#include "desktop/foldersync/foldersync_service.hpp"
#include "desktop/general/general_service.hpp"
#include "desktop/input_sharing/input_sharing_service.hpp"
#include "desktop/lan/lan_command_service.hpp"
#include "desktop/pairing/lan_preferred_address.hpp"
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_service.hpp"
#include "desktop/settings/settings_service_hooks.hpp"
#include "desktop/shared_files/shared_files_service.hpp"
#include "desktop/sharelinks/sharelinks_service.hpp"
#include "desktop/shell/hotkey.hpp"
#include "desktop/sync/sync_commands.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/sync/sync_service.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "desktop/usage/usage_recording.hpp"
#include "desktop/usage/usage_service.hpp"
#include "desktop/web/web_service.hpp"
#include "platform/mdns.hpp"
#include "platform/name_resolver.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::app {

namespace {

// The engine's LAN runtime while the engine runs one; none before it starts or after it stops.
std::function<std::shared_ptr<sync::LanRuntime>()> engine_lan_runtime(std::weak_ptr<sync::SyncEngineHost> engine) {
  return [engine = std::move(engine)]() -> std::shared_ptr<sync::LanRuntime> {
    auto host = engine.lock();
    return host ? host->lan_runtime() : nullptr;
  };
}

settings::SettingsServiceParts settings_parts(AppState& state, const AppCommandParts& parts) {
  return {&state.runtime->live, &state.shell.pause_item, parts.hotkey, parts.autostart, parts.on_hotkey, parts.status};
}

general::GeneralServiceParts general_parts(AppState& state, const AppCommandParts& parts) {
  return {&state.runtime->live,
          &state.engine.commands,
          parts.dialogs,
          parts.clip_history,
          parts.report,
          &state.runtime->arrivals,
          &state.shell.pending_tab,
          &state.shell.pending_deep_link};
}

lan::LanCommandServiceParts lan_parts(AppState& state, const AppCommandParts& parts,
                                      const service::ServiceContext& context) {
  std::weak_ptr<sync::SyncEngineHost> engine = parts.engine;
  return {state.lan.membership,
          state.lan.readmit.get(),
          &state.lan.peer_book,
          context.resolver,
          engine_lan_runtime(parts.engine),
          [engine] {
            if (auto host = engine.lock()) sync::sync_poll_now(*host);
          }};
}

account::AccountServiceParts account_parts(AppState& state, const AppCommandParts& parts) {
  account::AccountServiceParts a;
  a.keyring = parts.keyring;
  a.usage = state.usage;
  a.credentials_changed = [&state](const account::DeviceCredentials* now) {
    *state.filesend.credentials.lock() =
        now ? std::optional<FileSendCredentials>(FileSendCredentials{now->token, now->key}) : std::nullopt;
  };
  return a;
}

contacts::ContactsServiceParts contacts_parts(AppState& state) {
  contacts::ContactsServiceParts c;
  c.home_page = std::string(kWebsiteUrl);
  // The tray lists the accepted contacts as its send entries.
  c.accepted_changed = [&state](const std::vector<contacts::ContactEntry>& accepted) {
    {
      auto cache = state.filesend.contacts.lock();
      cache->clear();
      for (const auto& a : accepted) cache->push_back({a.email, a.account_id, a.online.value_or(false)});
    }
    state.filesend.contacts_version.fetch_add(1);
  };
  return c;
}

// The engine's key for LAN file offers, without waiting for the engine.
std::function<std::optional<crypto::Key32>()> filesend_session_key(std::weak_ptr<sync::SyncEngineHost> engine) {
  return [engine]() -> std::optional<crypto::Key32> {
    auto host = engine.lock();
    if (!host) return std::nullopt;
    auto key = sync::sync_engine_session_key(*host);
    if (!key.ok()) return std::nullopt;
    return std::move(*key);
  };
}

// A saved received file, queued for the pages' "Received ..." dialog (`take_arrivals`).
std::function<void(std::string, std::string)> arrivals_pusher(AppState& state) {
  return [&state](std::string name, std::string path) {
    general::recent_received_push(state.runtime->arrivals, {std::move(name), std::move(path)});
  };
}

// The own-device file sends: the engine's key and LAN mesh, page events, the engine's broadcast.

filesend::FilesendLanServiceParts filesend_parts(AppState& state, const AppCommandParts& parts,
                                                 const service::ServiceContext& context) {
  filesend::FilesendLanServiceParts f;
  f.session_key = filesend_session_key(parts.engine);
  f.activity = &state.filesend.p2p;
  f.reliability = state.runtime->reliability.get();
  f.runtime = engine_lan_runtime(parts.engine);
  f.emit = context.emit;
  f.broadcast_file = [&state](std::string name, Bytes bytes) {
    std::shared_ptr<settings::SyncRequestSink> sink = *state.engine.commands.lock();
    auto* queue = dynamic_cast<sync::SyncRequestQueue*>(sink.get());
    return queue && queue->post_request(sync::SendFileRequest{std::move(name), std::move(bytes)});
  };
  f.dialogs = parts.dialogs;
  f.received = arrivals_pusher(state);
  return f;
}

// The internet transfers' resume records, under a key of their own derived from the vault key.
std::function<std::optional<::kst::filesend::ResumeStore>()> resume_store_of(const AppCommandParts& parts,
                                                                             const platform::KnownFolders* folders) {
  if (!parts.vault_keys || !folders) return nullptr;
  return [keys = parts.vault_keys, folders]() -> std::optional<::kst::filesend::ResumeStore> {
    const auto data = folders->data_dir();
    if (!data) return std::nullopt;
    auto key = keys->cached_vault_key();
    if (!key) return std::nullopt;
    auto store = ::kst::filesend::resume_store_open(
        *data / "filesend_state", crypto::key_view(::kst::filesend::resume_store_key(crypto::key_view(*key))));
    if (!store.ok()) return std::nullopt;
    return std::move(store).value();
  };
}

filesend::FilesendInternetServiceParts filesend_internet_parts(AppState& state, const AppCommandParts& parts,
                                                               const service::ServiceContext& context) {
  const platform::KnownFolders* folders = context.folders;
  filesend::FilesendInternetServiceParts f;
  f.resume_store = resume_store_of(parts, folders);
  if (auto store = state.usage)
    f.usage = [store](std::string_view transport, std::string_view direction, std::uint64_t bytes) {
      usage::usage_record(*store, "filesend", transport, direction, bytes, system_clock().wall_ms() / 1000);
    };
  f.received = arrivals_pusher(state);
  f.reliability = state.runtime->reliability;
  f.recent_problem = [errors = state.runtime->recent_errors](std::string_view context, std::string_view line) {
    const std::int64_t now = system_clock().wall_ms();
    errors->push(now > 0 ? static_cast<std::uint64_t>(now) : 0, context, line);
  };
  return f;
}

// Queued sends to own devices go through the LAN sender; files open with the shell's opener.
transfers::TransfersServiceParts transfers_parts(AppState& state, const AppCommandParts& parts,
                                                 std::shared_ptr<filesend::FilesendInternetService> internet,
                                                 const platform::KnownFolders* folders,
                                                 platform::ThreadLauncher* threads) {
  filesend::LanSendParts send;
  send.threads = threads;
  send.activity = &state.filesend.p2p;
  send.reliability = state.runtime->reliability.get();
  send.session_key = filesend_session_key(parts.engine);
  send.runtime = engine_lan_runtime(parts.engine);
  std::weak_ptr<settings::SettingsStore> store = state.settings;
  send.from_name = [store] {
    auto s = store.lock();
    return s ? settings::device_display_name(*s->snapshot()) : std::string();
  };
  transfers::TransfersServiceParts t;
  t.driver = own_device_driver(std::move(send), std::move(internet));
  t.resume_store = resume_store_of(parts, folders);
  t.also_saved = [&state] { return general::arrivals_saved_paths(state.runtime->arrivals); };
  return t;
}

// The shell's view of web access: running, and the stop of the common shutdown.
// Held by the runtime record, which the services themselves reach: a weak hold, so the record
// and the web service do not keep each other alive past the program's stop.
class WebServiceAccess final : public WebAccess {
 public:
  explicit WebServiceAccess(std::weak_ptr<web::WebService> service) : service_(std::move(service)) {}
  bool running() const override {
    auto service = service_.lock();
    return service && service->manager() && service->manager()->running();
  }
  void stop() override {
    if (auto service = service_.lock(); service && service->manager()) service->manager()->stop();
  }

 private:
  std::weak_ptr<web::WebService> service_;
};

// The shell's handle on the shared files' runtime: a stop ends the running one, and the next
// command makes a new one.
class SharedFilesStopper final : public SharedFilesRuntime {
 public:
  explicit SharedFilesStopper(std::weak_ptr<shared_files::SharedFilesService> service) : service_(std::move(service)) {}
  void stop() override {
    if (auto s = service_.lock()) s->runtime_stop();
  }

 private:
  std::weak_ptr<shared_files::SharedFilesService> service_;
};

// Web access keeps the computer awake through the state's slot, announces itself through the
// machine's responder and copies with the program's own clipboard write.
web::WebServiceParts web_parts(AppState& state, const service::ServiceContext& context) {
  web::WebServiceParts w;
  w.version = std::string(kAppVersion);
  w.addresses = [interfaces = context.interfaces] { return pairing::lan_preferred_address(*interfaces); };
  w.keep_awake_on = [&state, holder = context.keep_awake] {
    std::optional<KeepAwakeHandle> hold = holder->hold(kKeepAwakeWebReason);
    const bool held = hold.has_value();
    std::optional<KeepAwakeHandle> previous;
    {
      auto slot = state.web.keep_awake.lock();
      previous = std::exchange(*slot, std::move(hold));
    }
    return held;
  };
  w.keep_awake_off = [&state] {
    std::optional<KeepAwakeHandle> previous;
    auto slot = state.web.keep_awake.lock();
    previous = std::exchange(*slot, std::nullopt);
  };
  w.reliability = state.runtime->reliability;
  w.recent_problem = [errors = state.runtime->recent_errors](std::string_view context, std::string_view message) {
    errors->push(static_cast<std::uint64_t>(std::max<std::int64_t>(0, system_clock().wall_ms())), context, message);
  };
  return w;
}

// The diagnostics over the program's source, counters and recent problems; reports and pings go
// to the bases the settings name (plain HTTP only to loopback, as every API client).
diagnostics::DiagnosticsServiceParts diagnostics_parts(AppState& state, const AppCommandParts& parts,
                                                       const service::ServiceContext& context) {
  diagnostics::DiagnosticsServiceParts d;
  d.source = parts.diagnostics;
  d.reliability = state.runtime->reliability;
  d.recent = state.runtime->recent_errors;
  d.network = context.tcp;
  d.account_build_base = account::account_server_from_build();
  return d;
}

}  // namespace

void program_services_add(service::ServiceList& list, AppState& state, const AppCommandParts& parts) {
  const service::ServiceContext& context = list.context();
  const platform::KnownFolders* folders = context.folders;
  list.add(std::make_shared<settings::SettingsService>(settings_parts(state, parts)));
  list.add(std::make_shared<general::GeneralService>(general_parts(state, parts)));
  if (parts.shell) list.add(std::make_shared<ShellService>(state, parts.shell));
  if (parts.vault_keys) list.add(parts.vault_keys);
  if (parts.history_service) {
    list.add(parts.history_service);
    list.add(std::make_shared<dedupe::DedupeService>(parts.dedupe_events));
  }
  foldersync::RunUsageSink folder_usage;
  if (auto store = state.usage)
    folder_usage = [store](std::uint64_t bytes) {
      usage::usage_record(*store, "foldersync", "local", "in", bytes, system_clock().wall_ms() / 1000);
    };
  list.add(std::make_shared<foldersync::FolderSyncService>(std::move(folder_usage)));
  // After the history, whose slots the engine's loop fills: the engine stops first.
  if (parts.engine) list.add(std::make_shared<sync::SyncService>(parts.engine));
  if (parts.vault) list.add(parts.vault);
  // Each service serves the other's part of a LAN transfer: the files arriving here go into the
  // transfers list, and the list's Cancel reaches a file still arriving or waiting. The cell is
  // filled before any service starts.
  auto transfers_cell = std::make_shared<std::weak_ptr<transfers::TransfersService>>();
  auto filesend_now = filesend_parts(state, parts, context);
  filesend_now.record = [transfers_cell](const filesend::LanReceiptNote& note) {
    auto t = transfers_cell->lock();
    if (auto* book = t ? t->started_book() : nullptr) lan_receipt_record(*book, note);
  };
  auto filesend_service = std::make_shared<filesend::FilesendLanService>(std::move(filesend_now));
  auto internet = std::make_shared<filesend::FilesendInternetService>(filesend_internet_parts(state, parts, context));
  auto transfers_now = transfers_parts(state, parts, internet, folders, context.threads);
  transfers_now.cancel_receive = [weak = std::weak_ptr(filesend_service)](std::string_view id) {
    auto f = weak.lock();
    return f && f->cancel_receipt(id);
  };
  auto transfers_service = std::make_shared<transfers::TransfersService>(std::move(transfers_now));
  *transfers_cell = transfers_service;
  *state.filesend.transfer_list.lock() = [transfers_cell] {
    auto t = transfers_cell->lock();
    auto* book = t ? t->started_book() : nullptr;
    return book ? book->entries() : std::vector<transfers::FilesendTransfer>{};
  };
  // The nearby-transfer service of this platform: when the Send files tab opens (or a LAN send
  // starts), the sends waiting for a device are tried at once instead of at the next outbox pass.
  state.filesend.p2p.signal = [transfers_cell](filesend::P2pSignal s) {
    if (s != filesend::P2pSignal::kActive) return;
    if (auto t = transfers_cell->lock()) t->wake_supervisor();
  };
  list.add(filesend_service);
  list.add(std::make_shared<usage::UsageService>(state.usage));
  list.add(std::make_shared<input_sharing::InputSharingService>());
  auto lan_commands = std::make_shared<lan::LanCommandService>(lan_parts(state, parts, context));
  list.add(lan_commands);
  *state.lan.remove_device.lock() = [weak = std::weak_ptr(lan_commands)](std::string_view device_pub) {
    auto service = weak.lock();
    return service && service->started() && lan::mesh_remove_device(service->context(), device_pub);
  };
  list.add(std::make_shared<pairing::PairingService>());
  list.add(std::make_shared<account::AccountService>(account_parts(state, parts)));
  list.add(std::make_shared<contacts::ContactsService>(contacts_parts(state)));
  // The supervisor reaches the internet service through its driver; the service starts after the
  // transfers service, whose book it records in.
  list.add(transfers_service);
  list.add(internet);
  *state.filesend.send_files.lock() = [weak = std::weak_ptr<filesend::FilesendInternetService>(internet)](
                                          std::string_view email, const std::vector<std::string>& paths) -> Status {
    auto service = weak.lock();
    if (!service) return Error("internet file sending is not running");
    auto sent =
        service->send(filesend::FileSendRequest{std::string(email), paths, std::nullopt, false, 0, std::nullopt});
    if (!sent.ok()) {
      commands::command_error_log(sent.error(), nullptr);
      return Error(std::string(commands::command_error_shown_text(sent.error())));
    }
    return {};
  };
  auto shared_files = list.add(std::make_shared<shared_files::SharedFilesService>());
  *state.web.shared_files.lock() = std::make_shared<SharedFilesStopper>(shared_files);
  list.add(std::make_shared<sharelinks::ShareLinksService>());
  auto web_service = std::make_shared<web::WebService>(web_parts(state, context));
  list.add(web_service);
  state.web.manager = std::make_shared<WebServiceAccess>(web_service);
  state.runtime->web = state.web.manager;
  if (parts.diagnostics)
    list.add(std::make_shared<diagnostics::DiagnosticsService>(diagnostics_parts(state, parts, context)));
}

Result<std::unique_ptr<service::ServiceList>> program_services_start(service::ServiceContext context, AppState& state,
                                                                     AppCommandParts& parts) {
  program_platform_fill(context, state, parts);
  auto list = std::make_unique<service::ServiceList>(std::move(context));
  program_services_add(*list, state, parts);
  KST_TRY_STATUS(list->start());
  if (state.settings) settings::settings_attach_services(*state.settings, *list);
  parts.service_families = list->command_families();
  if (auto* g = list->find<general::GeneralService>()) parts.general_runtime = g->runtime();
  if (auto* w = list->find<web::WebService>()) state.web.owner_events = w->owner_events();
  return list;
}

}  // namespace kst::desktop::app
