#include "desktop/app/program_services.hpp"

#include "desktop/account/account_service.hpp"
#include "desktop/app/mode_apply_service.hpp"
#include "desktop/app/program_platform.hpp"
#include "desktop/app/program_reset_service.hpp"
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
#include "desktop/pairing/pairing_service.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_service.hpp"
#include "desktop/settings/settings_service_hooks.hpp"
#include "desktop/shared_files/shared_files_service.hpp"
#include "desktop/sharelinks/sharelinks_service.hpp"
#include "desktop/shell/hotkey.hpp"
#include "desktop/sync/sync_service.hpp"
#include "desktop/transfers/transfers_service.hpp"
#include "desktop/usage/usage_service.hpp"
#include "desktop/web/web_service.hpp"
#include "platform/mdns.hpp"
#include "platform/name_resolver.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::app {

namespace {

lan::LanCommandServiceParts lan_parts(AppState& state) {
  return {state.lan.membership, state.lan.readmit.get(), &state.lan.peer_book};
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
    if (auto service = service_.lock()) service->access_stop();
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

}  // namespace

void program_services_add(service::ServiceList& list, AppState& state, const AppCommandParts& parts) {
  // The running copies and the tray's pause item stay the program's: the shell and the engine read them too.
  list.add(std::make_shared<settings::SettingsService>(settings::SettingsServiceParts{
      &state.runtime->live, &state.shell.pause_item, parts.hotkey, parts.autostart, parts.status, parts.app_version}));
  // The dialogs' clip history is the history service, the running copies the settings', the
  // pending slots the shell's; the sync service hands it the engine's requests.
  list.add(std::make_shared<general::GeneralService>(
      general::GeneralServiceParts{.dialogs = parts.dialogs, .report = parts.report, .arrivals = parts.arrivals}));
  if (parts.shell) list.add(std::make_shared<ShellService>(state, parts.shell));
  if (parts.vault_keys) list.add(parts.vault_keys);
  if (parts.history_service) {
    list.add(parts.history_service);
    list.add(std::make_shared<dedupe::DedupeService>());
  }
  // The usage statistics first: the features count their bytes in them.
  list.add(std::make_shared<usage::UsageService>(state.usage));
  list.add(std::make_shared<foldersync::FolderSyncService>());
  // After the history, whose slots the engine's loop fills: the engine stops first.
  if (parts.engine) {
    list.add(std::make_shared<sync::SyncService>(parts.engine));
    list.add(std::make_shared<ModeApplyService>(state));
  }
  std::shared_ptr<ProgramResetService> reset;
  if (parts.vault) {
    reset = list.add(std::make_shared<ProgramResetService>(state));
    list.add(parts.vault);
  }
  auto lan_files =
      list.add(std::make_shared<filesend::FilesendLanService>(filesend::FilesendLanServiceParts{&state.filesend.p2p}));
  list.add(std::make_shared<input_sharing::InputSharingService>());
  auto lan_commands = std::make_shared<lan::LanCommandService>(lan_parts(state));
  list.add(lan_commands);
  list.add(std::make_shared<pairing::PairingService>());
  // The account's credentials live in its keyring entries.
  auto account =
      list.add(std::make_shared<account::AccountService>(account::AccountServiceParts{.keyring = parts.keyring}));
  list.add(std::make_shared<contacts::ContactsService>());
  // The internet file send starts after the transfers list, whose book it records in.
  auto transfers_service = list.add(std::make_shared<transfers::TransfersService>());
  auto internet = list.add(std::make_shared<filesend::FilesendInternetService>());
  if (reset) reset->reach({transfers_service, lan_files, internet, account});
  // The shell's readers: the diagnostics' send log and the tray's send entries.
  *state.filesend.transfer_list.lock() = [weak = std::weak_ptr(transfers_service)] {
    auto t = weak.lock();
    auto* book = t ? t->started_book() : nullptr;
    return book ? book->entries() : std::vector<transfers::FilesendTransfer>{};
  };
  *state.shell.send_files.lock() = [weak = std::weak_ptr<filesend::FilesendInternetService>(internet)](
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
  auto web_service = list.add(std::make_shared<web::WebService>());
  state.web.manager = std::make_shared<WebServiceAccess>(web_service);
  state.runtime->web = state.web.manager;
  // The diagnostics over the program's source; reports and pings go to the bases the settings name
  // (plain HTTP only to loopback, as every API client). The record, the reports and the pings name
  // the context's version, as get_status does.
  if (parts.diagnostics) {
    diagnostics::DiagnosticsServiceParts diagnostics{.source = parts.diagnostics};
    if (!parts.app_version.empty()) diagnostics.version = parts.app_version;
    list.add(std::make_shared<diagnostics::DiagnosticsService>(std::move(diagnostics)));
  }
}

Result<std::unique_ptr<service::ServiceList>> program_services_start(service::ServiceContext context, AppState& state,
                                                                     AppCommandParts& parts) {
  program_platform_fill(context, state, parts);
  auto list = std::make_unique<service::ServiceList>(std::move(context));
  program_services_add(*list, state, parts);
  KST_TRY_STATUS(list->start());
  if (state.settings) settings::settings_attach_services(*state.settings, *list);
  parts.service_families = list->command_families();
  if (auto* w = list->find<web::WebService>()) state.web.owner_events = w->owner_events();
  if (auto* f = list->find<foldersync::FolderSyncService>(); f && f->scheduler())
    for (const char* read : {"sync_jobs_list", "sync_runs_recent"})
      parts.watch_bells.emplace(read, f->scheduler()->changes());
  if (auto* t = list->find<transfers::TransfersService>())
    parts.watch_bells.emplace("transfers_search", t->list_changes());
  if (auto* p = list->find<pairing::PairingService>())
    for (const char* read : {"lan_pair_request_notice_cmd", "lan_approve_browse_poll_cmd"})
      parts.watch_bells.emplace(read, p->page_changes());
  if (auto* f = list->find<filesend::FilesendLanService>()) parts.waiting_files_changes = f->waiting_changes();
  // Off, web access and the shared files move only when their bell rings (and the settings, which
  // the commands add); running, on the page's clock.
  if (auto* w = list->find<web::WebService>(); w && w->manager()) {
    web::WebManager* manager = w->manager();
    for (const char* read : {"web_status", "web_sessions"}) {
      parts.watch_bells.emplace(read, manager->changes());
      parts.watch_bell_covers.emplace(read, [manager] { return !manager->running(); });
    }
  }
  if (auto* s = list->find<shared_files::SharedFilesService>()) {
    parts.watch_bells.emplace("shared_files_status", s->runtime_changes());
    parts.watch_bell_covers.emplace("shared_files_status", [s] { return s->running_runtime() == nullptr; });
  }
  return list;
}

}  // namespace kst::desktop::app
