#pragma once
// The one object that command handlers, named threads, periodic tasks and shell callbacks share.
// Every mutable part has a lock of its own (there is no lock over the whole state) and a handler
// takes only the locks it needs. A lock is poisoned when a holder died inside it: the shell's own
// slots then count as unavailable (a value to store is dropped, a value to read is absent); each
// feature decides for its own fields. Nothing here is saved; start-up builds it with every slot
// empty, and the features fill their groups as they start.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "core/lan/dispatch.hpp"
#include "core/mesh/mesh_state.hpp"
#include "core/vault/exchange_records.hpp"
#include "desktop/app/app_services.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/filesend/p2p_activity.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/peerbook/peer_cache.hpp"
#include "desktop/settings/engine_requests.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/shell/shell_state.hpp"
#include "desktop/transfers/transfer_records.hpp"
#include "desktop/updater/update_notes.hpp"
#include "desktop/usage/usage_db.hpp"
#include "desktop/web/web_owner_source.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::app {

// The shell's slots and records, as the program's parts name them.
using shell::ContactEntry;
using shell::DeepLink;
using shell::SharedSlot;
using shell::shell_slot_read;
using shell::shell_slot_store;
using shell::shell_slot_take;
using shell::Slot;

struct ModeApplySender;

// State the sync engine, the named threads and the commands share without holding AppState.
struct RuntimeRecord {
  Slot<std::string> own_copy_text;

  // Vault self-heal. The trust notice's writers ring `vault_trust_changed` (the status record shows it).
  const std::shared_ptr<ChangeBell> vault_trust_changed = std::make_shared<ChangeBell>();
  Slot<kst::vault::VaultTrustNotice> vault_trust_notice{*vault_trust_changed};
  Slot<settings::SelfHealRecord> selfheal_notice;
  // Pulled by each clip from another device (heal_retry_signal); the set-up step fills it.
  SharedSlot<std::function<void()>> heal_retry_starter;
  std::atomic<std::uint64_t> heal_retry_stamp_ms{0};
  std::atomic<bool> heal_retry_flag{false};
  // Set while a retry thread runs, so a burst of clips starts one retry, not one each.
  const std::shared_ptr<std::atomic<bool>> heal_retry_running = std::make_shared<std::atomic<bool>>(false);

  // The previous run's crash, for the crash notice and the reports.
  Slot<CrashInfo> crash;
  // How often the reliability events happened since start; the diagnostics list them. The
  // services get it, and the write end of the recent problems, through their context.
  std::shared_ptr<ReliabilityCounters> reliability = std::make_shared<ReliabilityCounters>();
  // The recent problems the diagnostics and the support report list.
  std::shared_ptr<diagnostics::RecentErrors> recent_errors = std::make_shared<diagnostics::RecentErrors>();

  std::shared_ptr<WebAccess> web;  // the same manager as AppState::web.manager

  // Copies of settings kept for readers on other threads (notifications switch, sensitive mode,
  // ignore patterns).
  settings::LiveSettings live;
};

struct AppState {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<RuntimeRecord> runtime;

  // The sync engine, filled by its start and emptied by the stop paths.
  struct Engine {
    settings::EngineRequestSlot commands;  // its command sender; empty while no engine runs
  } engine;

  // LAN mesh and sync-mode switches.
  struct Lan {
    // The process's one membership journal: the devices page, the LAN mesh and a reset share it.
    std::shared_ptr<mesh::MembershipHandle> membership = std::make_shared<mesh::MembershipHandle>();
    // A removed device waiting to be re-added, and the remembered peers (the LAN commands' service fills it).
    std::shared_ptr<mesh::ReadmitSlot> readmit = std::make_shared<mesh::ReadmitSlot>();
    SharedSlot<peerbook::PeerCache> peer_book;
    SharedSlot<ModeApplySender> mode_apply;
    // The LAN request kinds of the running services, set once they have started and read by each
    // mesh start, which hands its own state; empty until then.
    Guarded<std::function<Status(kst::lan::RequestHandlers&, kst::mesh::MeshState&)>> service_routes;
    // Takes a request before any hello (a joiner's pairing request) for the running services, set
    // with the kinds above; empty until then, when such a request is closed.
    Guarded<std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>, kst::mesh::MeshState&)>>
        service_pre_auth;
  } lan;

  // The shell's part: its handle, the tray and what the pages take once.
  shell::ShellState shell;
  updater::UpdateNotes update;

  // File send and the server account.
  struct FileSend {
    // The interest in nearby transfers: the Send files tab on screen, LAN sends running.
    filesend::P2pActivity p2p;
    // The transfer list as it stands, oldest first (the diagnostics' send log); empty until the
    // transfers service is made.
    Guarded<std::function<std::vector<transfers::FilesendTransfer>()>> transfer_list;
  } filesend;

  std::shared_ptr<usage::UsageStore> usage;

  // Web access and shared files.
  struct Web {
    std::shared_ptr<WebAccess> manager;
    // What the notifier thread reads; set with the manager before the shell starts.
    std::shared_ptr<web::WebOwnerEventSource> owner_events;
    SharedSlot<SharedFilesRuntime> shared_files;
  } web;
};

// Builds the state with every slot empty, around the loaded settings. Start-up hands it to whoever
// needs it; there is no process-wide lookup.
std::shared_ptr<AppState> app_state_new(std::shared_ptr<settings::SettingsStore> settings,
                                        std::shared_ptr<WebAccess> web, std::shared_ptr<usage::UsageStore> usage);

}  // namespace kst::desktop::app
