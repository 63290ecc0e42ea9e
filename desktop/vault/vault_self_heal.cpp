#include "desktop/vault/vault_self_heal.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/vault/clip_proof.hpp"
#include "core/vault/key_wrap.hpp"
#include "core/vault/self_heal.hpp"
#include "core/vault/vault_backup.hpp"
#include "core/vault/vault_storage.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/device_name.hpp"

namespace kst::desktop::vault {

namespace {

std::uint64_t selfheal_now_ms(const Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t selfheal_saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

VaultSummary selfheal_summary_of(const kst::vault::VaultFileV3& v, std::string_view own_pub) {
  return VaultSummary{static_cast<std::uint32_t>(v.trusted_devices.size()), v.v, v.key_epoch,
                      kst::vault::vault_find_device(v, own_pub) != nullptr, v.key_history.has_value()};
}

}  // namespace

void selfheal_record_notice(SelfHealState& state, settings::SettingsStore& settings, const Clock& clock,
                            std::string_view what, std::string_view sentence) {
  const std::uint64_t at_ms = selfheal_now_ms(clock);
  if (state.recent_errors) state.recent_errors->push(at_ms, "self-heal", sentence);
  settings::SelfHealRecord record{at_ms, std::string(what), std::string(sentence)};
  *state.pending.lock() = record;
  state.notice_changes->ring();
  // Through the store, so the in-memory record learns of it and no later save writes over it.
  Status saved = settings.record_selfheal_notice(std::move(record));
  if (!saved) log_line("self-heal: could not record the notice: " + saved.error().message());
}

std::function<void(std::string_view, std::string_view)> selfheal_notice_recorder(SelfHealState& state,
                                                                                 settings::SettingsStore& settings,
                                                                                 const Clock& clock) {
  return [&state, &settings, &clock](std::string_view what, std::string_view sentence) {
    selfheal_record_notice(state, settings, clock, what, sentence);
  };
}

void VaultSelfHealer::debug(std::string_view text) const {
  if (env_.verbose && env_.verbose->load()) log_line("debug: " + std::string(text));
}

HealOutcome VaultSelfHealer::vault_heal(const settings::AppConfig& settings, const kst::vault::VaultKey& cached_key) {
  using K = HealOutcome::Kind;
  SelfHealState& st = env_.state;
  // A failed attempt holds the next one off; until then the heal is a no-op.
  std::uint64_t now = selfheal_now_ms(env_.clock);
  if (const std::uint64_t next = st.next_allowed_ms.load(); now < next) {
    debug(fmt::format("vault heal: skipped, next attempt allowed in {} s", (next - now) / 1000));
    return HealOutcome{K::kSkipped, {}};
  }
  debug("vault heal: attempting");
  // No backend, no valid vault or no device key of ours: nothing to work on, so no attempt is
  // counted and no back-off is set.
  auto backend = env_.backend(settings, true);
  if (!backend || !backend.value()) {
    debug("vault heal: backend unavailable");
    return HealOutcome{K::kUnavailable, {}};
  }
  storage::SyncBackend& b = *backend.value();
  auto probe = kst::vault::vault_probe(b);
  if (!probe || probe.value().kind != kst::vault::VaultProbeResult::Kind::kValidV3)
    return HealOutcome{K::kUnavailable, {}};
  auto secret = env_.device_keys.load_vault_device_key();
  if (!secret) return HealOutcome{K::kUnavailable, {}};
  const std::string own_pub = kst::vault::device_pub_text(kst::vault::device_public_key(secret.value()));

  // The reads above took time, and another attempt may have set a back-off meanwhile.
  now = selfheal_now_ms(env_.clock);
  const std::string name = settings::device_display_name(settings);
  HealOutcome outcome{K::kSkipped, {}};
  bool proved_by_clip = false;
  kst::vault::BackendVaultStore store(b);
  if (now >= st.next_allowed_ms.load()) {
    // Our entry may be restored only once the cached key proves itself: against the vault, or
    // by opening a clip another device sealed under the epoch in question.
    const kst::vault::ProofByClips proof = [&](std::uint32_t epoch) {
      const bool ok = kst::vault::vault_key_check_against_clips([&b] { return b.list_entries(); },
                                                                [&b](const std::string& n) { return b.read(n); },
                                                                cached_key, settings.device_id, epoch);
      proved_by_clip = proved_by_clip || ok;
      return ok;
    };
    auto applied = kst::vault::vault_heal_apply(store, cached_key, secret.value(), name, proof);
    if (applied) {
      st.next_allowed_ms.store(0);
      switch (applied.value().outcome) {
        case kst::vault::HealStepOutcome::kAlreadyPresent:
          outcome.kind = K::kAlreadyPresent;
          break;
        case kst::vault::HealStepOutcome::kProofStamped:
          outcome.kind = K::kProofStamped;
          break;
        case kst::vault::HealStepOutcome::kHealed:
          outcome.kind = K::kHealed;
          break;
      }
    } else {
      debug(fmt::format("vault heal: failed, holding off for {} s", kHealBackoffMs / 1000));
      st.next_allowed_ms.store(selfheal_saturating_add(now, kHealBackoffMs));
      auto reloaded = store.load_v3();
      const CoreError* ce = as_core_error(applied.error());
      if (ce && ce->code == CoreErrorCode::kStaleVaultKey) {
        const bool no_proof =
            reloaded && kst::vault::vault_heal_check(reloaded.value(), cached_key, secret.value()).result ==
                            kst::vault::HealCheckResult::kNoProof;
        outcome =
            heal_outcome_needs_user(no_proof ? kst::vault::kTrustNoticeNoProof : kst::vault::kTrustNoticeStaleKey);
      } else {
        outcome.kind = K::kFailed;
      }
    }
    // What the status and the diagnostics show of the last attempt.
    {
      auto l = st.last_outcome.lock();
      if (!l.was_poisoned()) *l = std::string(heal_outcome_text(outcome));
    }
    st.last_attempt_ms.store(now);
    // The device list as it stands after the attempt, for the devices panel.
    if (auto again = kst::vault::vault_load_v3(b); again && again.value()) {
      *st.summary.lock() = selfheal_summary_of(*again.value(), own_pub);
    }
  }
  // A restored entry is worth telling the user about once.
  if (outcome.kind == K::kHealed) {
    log_line(proved_by_clip ? "vault: this device's entry was missing and has been restored; it proved its key by "
                              "decrypting a clip from another device"
                            : "vault: this device's entry was missing and has been restored");
    record_notice("vault_entry", "It put this device back into the device list.");
  }
  // The trust notice stays while the user must act, and clears on any outcome that settled it
  // (a failure says nothing new, so it keeps whatever notice there was).
  if (outcome.kind == K::kNeedsUser) {
    *env_.slots.trust_notice.lock() = outcome.notice;
  } else if (outcome.kind != K::kFailed) {
    *env_.slots.trust_notice.lock() = std::nullopt;
  }
  // The local backup follows the vault, healed or not, so a later recovery starts from the latest.
  if (auto loaded = kst::vault::vault_load_v3(b); loaded && loaded.value()) {
    if (auto dir = env_.folders.config_dir())
      kst::vault::vault_backup_save(*dir, *loaded.value(), cached_key, secret.value());
  }
  debug("vault heal: outcome " + heal_outcome_debug(outcome));
  return outcome;
}

std::string_view vault_heal_now_sentence(const HealOutcome& outcome) {
  using K = HealOutcome::Kind;
  switch (outcome.kind) {
    case K::kUnavailable:
      return "Kestralon could not read the device list just now. Check that the sync folder is available, then try "
             "again.";
    case K::kSkipped:
    case K::kAlreadyPresent:
    case K::kProofStamped:
    case K::kHealed:
      return "This device is back in the list.";
    case K::kFailed:
      return "Kestralon could not finish the check just now. Try again in a moment.";
    case K::kNeedsUser:
      if (outcome.notice && outcome.notice->kind == kst::vault::kTrustNoticeNoProof) {
        return "Not yet. Copy something on another of your devices; Kestralon adds this device back as soon as that "
               "clip arrives.";
      }
      return kHealSentenceStaleKey;
  }
  return {};
}

commands::CmdResult<std::string> VaultSelfHealer::vault_heal_now() {
  const settings::AppConfig copy = env_.settings.copy();
  auto key = env_.device_keys.load_vault_key();
  if (!key) return commands::command_error("vault_heal_now", key.error());
  if (!key.value()) {
    return commands::command_error_with_kind("vault_heal_now", ErrorKind::kPermission,
                                             "This device has no Kestralon key yet.");
  }
  env_.state.next_allowed_ms.store(0);
  return std::string(vault_heal_now_sentence(vault_heal(copy, *key.value())));
}

void VaultSelfHealer::vault_heal_retry_if_no_proof() {
  const std::uint64_t now = selfheal_now_ms(env_.clock);
  {
    auto notice = env_.slots.trust_notice.read();
    if (!*notice || (*notice)->kind != kst::vault::kTrustNoticeNoProof) return;
  }
  std::uint64_t last = env_.slots.retry_stamp_ms.load();
  if (!env_.slots.retry_flag.load()) return;
  const std::uint64_t since = now > last ? now - last : 0;  // a clock that went back counts as no time
  if (last != 0 && since < kHealRetrySpacingMs) return;
  if (!env_.slots.retry_stamp_ms.compare_exchange_strong(last, now == 0 ? 1 : now)) return;
  env_.slots.retry_flag.store(false);
  const settings::AppConfig copy = env_.settings.copy();
  auto key = env_.device_keys.load_vault_key();
  if (!key || !key.value()) return;
  env_.state.next_allowed_ms.store(0);
  (void)vault_heal(copy, *key.value());
}

void VaultSelfHealer::record_notice(std::string_view what, std::string_view sentence) {
  selfheal_record_notice(env_.state, env_.settings, env_.clock, what, sentence);
}

std::optional<settings::SelfHealRecord> VaultSelfHealer::notice_take() {
  std::optional<settings::SelfHealRecord> pending = std::exchange(*env_.state.pending.lock(), std::nullopt);
  auto slot = env_.slots.repair_notice.lock();
  if (pending) *slot = std::move(pending);
  return *slot;
}

std::optional<diagnostics::SelfHealNotice> VaultSelfHealer::selfheal_notice() {
  auto held = notice_take();
  if (!held) return std::nullopt;
  return diagnostics::SelfHealNotice{held->what, held->sentence, held->at_ms};
}

void VaultSelfHealer::dismiss_selfheal_notice() {
  (void)notice_take();
  *env_.slots.repair_notice.lock() = std::nullopt;
  env_.state.notice_changes->ring();
  // In memory at once, then in the file without the save merge that would keep it.
  Status cleared = env_.settings.clear_selfheal_notice();
  if (!cleared) log_line("self-heal: could not clear the notice: " + cleared.error().message());
}

}  // namespace kst::desktop::vault
