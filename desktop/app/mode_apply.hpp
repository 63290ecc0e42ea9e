#pragma once
// Sync-mode switches announced by another device. The LAN side hands each announcement it
// accepted to the mode-apply channel; the "mode-apply" thread collapses bursts to the newest,
// keeps switches at least 20 s apart, ignores announcements not newer than the method in force,
// and applies the rest through the same switch the settings use. Only an announcement from a
// peer that the LAN session authenticated as a member of this device's set is ever applied.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "core/base/secret.hpp"
#include "core/lan/mode_exchange.hpp"
#include "core/storage/webdav_secrets.hpp"
#include "desktop/app/closable_queue.hpp"
#include "desktop/app/periodic_tasks.hpp"
#include "desktop/settings/settings_store.hpp"

namespace kst::desktop::app {

inline constexpr std::chrono::seconds kModeSwitchSpacing{20};
inline constexpr std::string_view kModeFolderNotifyBody =
    "Your other device switched to cloud-folder sync - pick your folder in Settings";

struct RemoteModeSwitch {
  std::string source_id;
  std::string source_name;            // may be empty
  std::string mode;                   // a format::SyncMethod word, as announced
  std::optional<std::string> webdav;  // sealed WebDAV settings, for the WebDAV method
  std::uint64_t ts = 0;               // ms since the Unix epoch, on the announcing device
  // Set by the LAN session once the peer proved membership; anything else is dropped.
  bool from_member = false;
};

// The source name, or the source id when the name is empty.
std::string mode_switch_source_label(const RemoteModeSwitch& s);

// The mode-apply channel; it closes when the last sender goes.
using ModeApplyChannel = ClosableQueue<RemoteModeSwitch>;

// The sending end kept in the state's mode-apply slot; copies share one end, and the channel
// closes when the last copy is gone.
struct ModeApplySender {
  struct End;
  std::shared_ptr<End> end;
  void send(RemoteModeSwitch s) const;
};

struct ModeApplyPair {
  ModeApplySender sender;
  std::shared_ptr<ModeApplyChannel> receiver;
};
ModeApplyPair mode_apply_channel_new();

// Where the LAN hands a member's mode event: to the sender in `slot`, read at each event (so a
// sender installed after a mesh started is still found), marked as from a member, which the LAN
// session proved before handing it on. No sender: dropped.
std::function<void(kst::lan::PeerModeEvent)> mode_apply_hand(Guarded<std::shared_ptr<ModeApplySender>>& slot);

// What a switch reaches outside this thread.
struct ModeApplyServices {
  // The settings' switch of the sync location: mode, opened WebDAV settings, folder (none keeps
  // the configured one), the announcement's ts and the source label.
  std::function<Status(std::string_view mode, std::optional<storage::WebdavSecrets> webdav,
                       std::optional<std::filesystem::path> folder, std::uint64_t ts, std::string_view label)>
      switch_sync_location;
  std::function<Result<std::optional<SecretArray<32>>>()> load_vault_key;
  std::function<Result<storage::WebdavSecrets>(const SecretArray<32>& key, std::string_view sealed)>
      webdav_secrets_open;
  // Shown directly, whatever the notifications setting says; failures ignored.
  std::function<void(std::string_view title, std::string_view body)> notify;
};

struct ModeApplyEnv {
  std::shared_ptr<ModeApplyChannel> receiver;
  std::shared_ptr<settings::SettingsStore> settings;
  ModeApplyServices services;
  const Clock* clock = nullptr;
  TaskSleeper* sleeper = nullptr;
};

// The "mode-apply" body: returns when the channel closes.
void mode_apply_thread(const ModeApplyEnv& env);

}  // namespace kst::desktop::app
