#include "desktop/app/mode_apply.hpp"

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/format/sync_method.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::app {
namespace {

// Takes every record already waiting into `kept`: the newest ts wins, a later arrival on a tie.
// Announcements from peers that are not authenticated members never take part.
void mode_apply_admit(RemoteModeSwitch next, std::optional<RemoteModeSwitch>& kept) {
  if (!next.from_member) {
    log_line("lan: mode event from " + log_outside(mode_switch_source_label(next)) +
             " dropped; the peer is not an authenticated member");
    return;
  }
  if (!kept || next.ts >= kept->ts) kept = std::move(next);
}

void mode_apply_collapse(ModeApplyChannel& channel, std::optional<RemoteModeSwitch>& kept) {
  while (auto next = channel.try_next()) mode_apply_admit(std::move(*next), kept);
}

void mode_apply_webdav(const ModeApplyEnv& env, const RemoteModeSwitch& rec, const std::string& shown,
                       const std::function<void(std::optional<storage::WebdavSecrets>)>& apply) {
  const auto& svc = env.services;
  if (!rec.webdav) {
    log_line("lan: webdav mode event from " + shown + " had no blob; dropped");
    return;
  }
  auto key = svc.load_vault_key ? svc.load_vault_key() : Result<std::optional<SecretArray<32>>>(std::nullopt);
  if (!key) {
    log_line("lan: webdav mode event from " + shown + " dropped; loading vault key failed: " + key.error().to_string());
    return;
  }
  if (!*key) {
    log_line("lan: webdav mode event from " + shown + " dropped; no vault key available");
    return;
  }
  // The key copy is a SecretArray: it is wiped when `key` goes, on every path below.
  auto opened = svc.webdav_secrets_open ? svc.webdav_secrets_open(**key, *rec.webdav)
                                        : Result<storage::WebdavSecrets>(Error("no opener"));
  if (!opened) {
    log_line("lan: webdav mode event from " + shown + " had an unreadable credentials blob; dropped");
    return;
  }
  apply(std::move(opened).value());
}

void mode_apply_one(const ModeApplyEnv& env, const RemoteModeSwitch& rec) {
  // The LAN side refused an event naming an unknown method with its own line before handing any on.
  const auto method = format::sync_method_from_word(rec.mode);
  if (!method) return;
  const std::string label = mode_switch_source_label(rec);
  const std::string shown = log_outside(label);
  const auto& svc = env.services;
  const std::string_view mode = format::sync_method_word(*method);
  auto apply = [&](std::optional<storage::WebdavSecrets> webdav) {
    if (!svc.switch_sync_location) return;
    if (auto st = svc.switch_sync_location(mode, std::move(webdav), std::nullopt, rec.ts, label); !st)
      log_line("error: applying remote mode switch (" + std::string(mode) + ") from " + shown + ": " +
               st.error().to_string());
  };
  switch (*method) {
    case format::SyncMethod::kLanOnly:
      apply(std::nullopt);
      return;
    case format::SyncMethod::kFolder:
      if (!env.settings->snapshot()->sync_root) {
        log_line("lan: mode event from " + shown +
                 " wants cloud-folder sync but this device has no folder configured yet; deferred");
        if (svc.notify) svc.notify("Kestralon", kModeFolderNotifyBody);
        return;
      }
      apply(std::nullopt);
      return;
    case format::SyncMethod::kWebdav:
      mode_apply_webdav(env, rec, shown, apply);
      return;
  }
}

}  // namespace

std::string mode_switch_source_label(const RemoteModeSwitch& s) {
  return s.source_name.empty() ? s.source_id : s.source_name;
}

struct ModeApplySender::End {
  std::shared_ptr<ModeApplyChannel> channel;
  ~End() { channel->close(); }
};

void ModeApplySender::send(RemoteModeSwitch s) const {
  if (end) end->channel->push(std::move(s));
}

ModeApplyPair mode_apply_channel_new() {
  auto channel = std::make_shared<ModeApplyChannel>();
  ModeApplySender sender;
  sender.end = std::make_shared<ModeApplySender::End>();
  sender.end->channel = channel;
  return {std::move(sender), channel};
}

std::function<void(kst::lan::PeerModeEvent)> mode_apply_hand(Guarded<std::shared_ptr<ModeApplySender>>& slot) {
  return [&slot](kst::lan::PeerModeEvent e) {
    if (auto sender = *slot.lock())
      sender->send({e.peer_id, e.peer_name, e.event.mode, e.event.webdav, e.event.ts, true});
  };
}

void mode_apply_thread(const ModeApplyEnv& env) {
  std::optional<std::chrono::steady_clock::time_point> last_processed;
  for (;;) {
    auto first = env.receiver->wait_next();
    if (!first) return;
    std::optional<RemoteModeSwitch> kept;
    mode_apply_admit(std::move(*first), kept);
    mode_apply_collapse(*env.receiver, kept);
    if (!kept) continue;
    if (last_processed) {
      const auto passed = std::chrono::duration_cast<std::chrono::seconds>(env.clock->monotonic() - *last_processed);
      if (passed < kModeSwitchSpacing) {
        env.sleeper->sleep_for(kModeSwitchSpacing - passed);
        mode_apply_collapse(*env.receiver, kept);
      }
    }
    last_processed = env.clock->monotonic();
    if (kept->ts <= env.settings->snapshot()->sync_mode_ts) continue;
    mode_apply_one(env, *kept);
  }
}

}  // namespace kst::desktop::app
