#pragma once
// The vault self-heal: a device that dropped out of the vault's device list (another device wrote
// an older `vault.json` over it) puts itself back when it can prove it holds the current key,
// stamps a missing key history, and otherwise tells the user what to do. It runs at every engine
// start, on the user's request (`vault_heal_now`), and as a retry after a clip from another device
// arrived while the device could not prove its key. A failed attempt holds the next ones off for
// 900 s.
//
// The same place keeps the self-repair notice: a short record that some part of the program
// repaired something by itself, shown as a card until the user dismisses it, and kept across
// restarts in the settings' `pending_selfheal`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/change_bell.hpp"
#include "core/base/clock.hpp"
#include "core/base/guarded.hpp"
#include "core/vault/exchange_records.hpp"
#include "desktop/commands/command_errors.hpp"
#include "desktop/diagnostics/diagnostics_records.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/keyguard/device_keys.hpp"
#include "desktop/settings/settings_records.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/vault/vault_context.hpp"
#include "desktop/vault/vault_service.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::vault {

inline constexpr std::uint64_t kHealBackoffMs = 900'000;
inline constexpr std::uint64_t kHealRetrySpacingMs = 60'000;

// What the last attempt found of the vault, for the diagnostics.
struct VaultSummary {
  std::uint32_t devices = 0;
  std::uint32_t v = 0;
  std::uint32_t key_epoch = 0;
  bool this_device_listed = false;
  bool has_key_history = false;
  friend bool operator==(const VaultSummary&, const VaultSummary&) = default;
};

// The process's self-heal values. They exist before the heal itself, so the device keys can reset
// the back-off and record notices from the start.
struct SelfHealState {
  std::atomic<std::uint64_t> next_allowed_ms{0};  // no heal runs before it
  std::atomic<std::uint64_t> last_attempt_ms{0};  // when the last attempt reached the heal step
  Guarded<std::string> last_outcome;              // heal_outcome_text of that attempt
  Guarded<std::optional<VaultSummary>> summary;
  Guarded<std::optional<settings::SelfHealRecord>> pending;  // recorded before anyone looked
  std::shared_ptr<diagnostics::RecentErrors> recent_errors;  // where notices are listed; none: not listed
  // Rung when a notice is recorded or dismissed: what `selfheal_notice` answers moves with it.
  std::shared_ptr<ChangeBell> notice_changes = std::make_shared<ChangeBell>();
};

// Records a self-repair notice: the recent-problems list (context "self-heal"), the pending slot
// and `pending_selfheal` in the settings (a failure there is logged, "self-heal: could not record
// the notice: <error>").
void selfheal_record_notice(SelfHealState& state, settings::SettingsStore& settings, const Clock& clock,
                            std::string_view what, std::string_view sentence);
// The same as the device keys' hook (kind, sentence).
std::function<void(std::string_view, std::string_view)> selfheal_notice_recorder(SelfHealState& state,
                                                                                 settings::SettingsStore& settings,
                                                                                 const Clock& clock);

// The application state's slots the self-heal reads and fills.
struct SelfHealSlots {
  Guarded<std::optional<kst::vault::VaultTrustNotice>>& trust_notice;  // the status record's banner
  Guarded<std::optional<settings::SelfHealRecord>>& repair_notice;     // the notice the page shows
  std::atomic<bool>& retry_flag;               // set by the sync loop after a clip from another device
  std::atomic<std::uint64_t>& retry_stamp_ms;  // when the last retry ran; 0: never
};

struct VaultSelfHealEnv {
  SelfHealState& state;
  SelfHealSlots slots;
  settings::SettingsStore& settings;
  keyguard::DeviceKeys& device_keys;
  VaultBackendFactory backend;
  const platform::KnownFolders& folders;  // the last-good vault copy sits in the config folder
  const Clock& clock;
  const std::atomic<bool>* verbose = nullptr;  // "debug: " lines while it is on; none: never
};

class VaultSelfHealer final : public VaultSelfHeal {
 public:
  explicit VaultSelfHealer(VaultSelfHealEnv env) : env_(std::move(env)) {}

  // One attempt (respecting the back-off) with the cached vault key.
  HealOutcome vault_heal(const settings::AppConfig& settings, const kst::vault::VaultKey& cached_key) override;
  // The user's "Check again": the back-off is lifted and the answer is a sentence.
  commands::CmdResult<std::string> vault_heal_now();
  // At most once a minute, and only after a clip from another device arrived while the banner says
  // "no_proof": the heal again, its outcome dropped.
  void vault_heal_retry_if_no_proof();

  void record_notice(std::string_view what, std::string_view sentence);
  // Moves a pending notice into the page's slot; a copy of what the slot then holds.
  std::optional<settings::SelfHealRecord> notice_take();
  std::optional<diagnostics::SelfHealNotice> selfheal_notice();
  // Forgets the notice in memory and in config.json; never fails.
  void dismiss_selfheal_notice();

 private:
  void debug(std::string_view text) const;
  VaultSelfHealEnv env_;
};

// The answer of `vault_heal_now` for an outcome.
std::string_view vault_heal_now_sentence(const HealOutcome& outcome);

}  // namespace kst::desktop::vault
