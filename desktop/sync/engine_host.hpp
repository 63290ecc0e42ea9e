#pragma once
// The running sync engine and the one way it starts and stops. `start_sync_engine` turns a
// configured device into a syncing one: settings copy, storage readiness, the vault key (cached,
// or derived from the development passphrase), the vault repairs a device can make by itself,
// the engine state and clip store, the LAN mesh when Direct LAN is on, and the "sync" thread. It
// answers true (running), false (not set up yet, or an older vault: the user goes through set-up)
// or an error. Two starts never overlap (the later one finds the engine running); starts and
// stops are otherwise made one at a time by their callers (launch and its retry, the retry
// command, the location switch).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/error_kind.hpp"
#include "core/base/guarded.hpp"
#include "core/base/reliability.hpp"
#include "core/base/result.hpp"
#include "core/clip/file_list.hpp"
#include "core/crypto/key.hpp"
#include "core/crypto/vault_keyring.hpp"
#include "core/history/history_db.hpp"
#include "core/store/clip_store.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/service/thread_bin.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/backend_builders.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "desktop/sync/sync_loop_seam.hpp"
#include "desktop/sync/vault_recovery.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::sync {

// What the capture had accounted for when its loop ended. A sync-method switch restarts the engine
// over the same clipboard; the next loop starts from here so it never captures content it already knew.
struct CaptureCarry {
  std::optional<std::uint32_t> processed_generation;
  std::optional<crypto::Bytes32> content_fingerprint;
};

// What the engine and the commands share of the sync state; the loop keeps it current.
struct EngineStatus {
  // Rung by each change the status record shows of the loop and the LAN (the last error, a good
  // sync after an error or a quiet spell, the file-send server's reach, the peer table) and by the
  // engine's start and stop; not by the next poll's countdown, which is drawn only beside an error.
  const std::shared_ptr<ChangeBell> changes = std::make_shared<ChangeBell>();
  std::atomic<std::uint64_t> last_sync_ms{0};
  std::atomic<bool> sync_ok{false};
  std::atomic<std::uint64_t> next_poll_at_ms{0};  // 0: none scheduled
  std::atomic<bool> poll_now{false};
  // What the running loop sleeps on between its ticks; none while no loop runs.
  Guarded<std::shared_ptr<platform::ChangeWake>> loop_wake;
  std::atomic<bool> auto_save_received{false};
  Guarded<std::optional<std::string>> last_error{*changes};
  Guarded<std::optional<ErrorKind>> last_error_kind{*changes};
  std::atomic<std::uint64_t> last_error_ms{0};  // when the last error was set; 0: none
  std::atomic<bool> loop_started{false};
  Guarded<std::vector<clip::ClipboardFile>> file_selection;  // the last file selection seen
  std::atomic<std::uint64_t> filesend_unreachable_since_ms{0};
  std::atomic<std::uint64_t> filesend_next_poll_ms{0};
  std::atomic<std::uint32_t> filesend_failed_attempts{0};
  Guarded<std::optional<CaptureCarry>> capture_carry;  // outlives each loop; see CaptureCarry
};

// Asks the running loop to poll the location at once ("Retry now"): the flag it reads on its next
// pass, and a ring of its wake so that pass comes now instead of at the next tick.
void engine_poll_now(EngineStatus& status, std::uint64_t now_ms);

// Notes a good sync at `now_ms`; rings `changes` only where the sync line then reads otherwise (after
// a failed one, or once the last was long enough ago to be drawn as an age).
void engine_status_synced(EngineStatus& status, std::uint64_t now_ms);

struct EngineDeps {
  settings::SettingsStore& settings;
  settings::LiveSettings& live;
  settings::EngineRequestSlot& requests;
  BackendContext backend;
  keyguard::DeviceKeys& device_keys;
  const platform::KnownFolders& folders;
  const Clock& clock;
  SyncLoopRunner& loop;
  VaultSelfHeal& heal;            // the vault self-heal every start runs
  LanMeshStarter* lan = nullptr;  // none: folder or WebDAV sync alone
  SyncNotifier notifier;          // empty: no shell to show notifications
  // Sends one telemetry event (event, detail) where telemetry is on; empty: none is sent. The
  // program sets it once its diagnostics service runs, before any command can switch locations.
  std::function<void(std::string_view event, std::string_view detail)> telemetry_event;
  // The program's list of recent problems (context, line); empty: the engine's problems are only logged.
  std::function<void(std::string_view context, std::string_view line)> recent_problem;
  // The process-wide verbose-logging flag, read at each "debug: " line it guards; none: off.
  const std::atomic<bool>* verbose = nullptr;
  // What every open of history.db shares; the seed of a new sync location leaves out its withheld
  // names. None: the seed opens the file with a state of its own, filled from the file alone.
  std::shared_ptr<kst::history::HistoryFileState> history_file;
  // The program's reliability counters the engine raises; none: a set of the engine's own.
  std::shared_ptr<ReliabilityCounters> reliability;
  // Each remembered peer's last sighting in ms since 1970, which the LAN-only prune reads beside
  // the saved vectors; empty: none known.
  std::function<std::map<std::string, std::uint64_t>()> peer_evidence_ms;
  // Where the engine's own restart runs when the location shows the vault was rekeyed on another
  // device; none: such a rekey is taken up at the next start.
  platform::ThreadLauncher* threads = nullptr;
};

// The development passphrase: `KESTRALON_PASSPHRASE`, read once and removed from the environment
// at once so no child process inherits it. Only taken when `allowed` (a build option or --dev);
// empty or not UTF-8 counts as unset. Never logged.
std::optional<std::string> dev_passphrase_take(bool allowed);

// `clip-store` in the program's data folder, or none when the platform has no data folder.
std::optional<std::filesystem::path> clip_store_dir(const platform::KnownFolders& folders);

// Brings the clip store in `dir` to the current at-rest key (re-sealing a store left under an
// older key of the key history, newest first) and opens it; the engine start calls it before the
// engine uses its store, so a rotated vault key never leaves the local clips unreadable.
Result<store::ClipStore> clip_store_reseal_history(const std::filesystem::path& dir, const crypto::VaultKeyring& keys,
                                                   const Clock& clock);

class SyncEngineHost {
 public:
  SyncEngineHost(EngineDeps deps, std::optional<std::string> dev_passphrase);
  ~SyncEngineHost();
  SyncEngineHost(const SyncEngineHost&) = delete;
  SyncEngineHost& operator=(const SyncEngineHost&) = delete;

  Result<bool> start_sync_engine();
  // The shutdown request, the thread joined, the LAN runtime stopped, the engine handle dropped.
  void stop_sync_engine();
  // The stop of the program's end: also a start that follows a rekey elsewhere, if one is under
  // way, is waited for and stopped. The host's stop goes first, so a WebDAV create waiting for a
  // locked name gives up at once; no start follows it.
  void shutdown();
  bool running();
  // Every later start and stop of the engine also rings `bell`.
  void pass_running_changes_to(std::weak_ptr<ChangeBell> bell) { running_changes_.pass_on_to(std::move(bell)); }
  // Rung by each save of a peer's vector in any run of the engine (the device list's delivery).
  const std::shared_ptr<ChangeBell>& peer_vectors_saved() const { return peer_vectors_saved_; }

  std::shared_ptr<EngineHandle> engine();
  std::shared_ptr<LanRuntime> lan_runtime();
  std::shared_ptr<EngineStatus> status() { return status_; }
  std::shared_ptr<std::atomic<std::uint64_t>> switch_time() { return switch_time_; }
  std::mutex& switch_lock() { return switch_lock_; }
  EngineDeps& deps() { return deps_; }

 private:
  // The loop saw a clip sealed under `epoch`, above its own key: the engine is started again on
  // a thread of its own (its start adopts a key rotated elsewhere), once for each epoch.
  void follow_rotated_key(std::uint64_t epoch, std::uint64_t clipboard_change_ms);

  EngineDeps deps_;
  std::optional<std::string> dev_passphrase_;
  std::shared_ptr<EngineStatus> status_ = std::make_shared<EngineStatus>();
  std::shared_ptr<std::atomic<std::uint64_t>> switch_time_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::mutex switch_lock_;
  std::mutex start_lock_;  // one start at a time: the launch retry and the pages' retry may meet
  Guarded<std::unique_ptr<platform::ThreadHandle>> thread_;
  Guarded<std::shared_ptr<EngineHandle>> engine_;
  Guarded<std::shared_ptr<LanRuntime>> lan_;
  ChangeBell running_changes_;
  const std::shared_ptr<ChangeBell> peer_vectors_saved_ = std::make_shared<ChangeBell>();
  std::atomic<std::uint64_t> followed_epoch_{0};
  std::atomic<std::uint64_t> follow_change_ms_{0};  // handed to the loop the follow starts
  std::atomic<bool> closing_{false};
  // Handed to every sync location the host builds (deps_.backend.stop); requested by the shutdown.
  std::shared_ptr<StopToken> stop_ = std::make_shared<StopToken>();
  std::unique_ptr<service::ThreadBin> follow_threads_;  // last: joined before the rest goes
};

// The running engine's vault key, without waiting for the engine: "engine unavailable",
// "no sync session" or "sync engine busy (a folder read is in progress); will retry".
Result<crypto::Key32> sync_engine_session_key(SyncEngineHost& host);

}  // namespace kst::desktop::sync
