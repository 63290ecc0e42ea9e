/*
 * Connects device pairing to the rest of the desktop program: it fills the callbacks a pairing
 * service runs on, takes in pairing requests that arrive over the LAN, and records a newly paired
 * device as a LAN peer. On the joining side control runs from opening the target folder to storing
 * the vault key; on the approving side, from repairing the vault to listing the joiner in it. Both
 * sides end in the LAN trust step, which holds a device back for the user's confirmation when the
 * mesh had removed it. The callbacks read settings and keys when called, not when built.
 */
#include "desktop/app/pairing_wiring.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/base/log.hpp"
#include "core/crypto/x25519.hpp"
#include "core/mesh/device_id.hpp"
#include "core/vault/vault_store.hpp"
#include "desktop/lan/pair_request_kind.hpp"
#include "desktop/pairing/pair_readmit.hpp"
#include "desktop/settings/device_name.hpp"
#include "desktop/settings/settings_folders.hpp"
#include "desktop/shell/hotkey.hpp"
#include "desktop/sync/vault_recovery.hpp"
#include "desktop/vault/trusted_device_commands.hpp"
#include "desktop/vault/vault_setup_commands.hpp"
#include "platform/name_resolver.hpp"
#include "platform/net_interfaces.hpp"

namespace kst::desktop::app {

namespace {

// Trust for the paired device on the LAN, when the exchange named a usable mesh id.
Status grant_lan_trust(lan::LanCommandService* lan, const std::optional<std::string>& mesh_id, std::string_view name,
                       const crypto::Bytes32& key) {
  // A missing or malformed mesh id ends in success, not an error: the vault side of the pairing is
  // already done by then, so only the LAN trust is left out.
  if (!mesh_id) {
    log_line("joined over the v3 pairing protocol: no mesh id, LAN trust must still be granted by hand");
    return {};
  }
  if (!kst::mesh::is_mesh_device_id(*mesh_id)) {
    log_line("warn: pairing returned an unusable mesh device id; not granting LAN trust");
    return {};
  }
  // Checked after the id, so a pairing with no usable mesh id still succeeds on a device whose LAN
  // commands are not running.
  if (!lan) return Error("the LAN commands are not running");
  return grant_lan_trust_after_pairing(lan->context(), *mesh_id, name, key);
}

}  // namespace

// Success does not mean the key was recorded: it is also returned when the id is this device's own
// and when the question about an earlier removal was put to the user instead.
Status grant_lan_trust_after_pairing(lan::LanCommandContext& ctx, std::string_view mesh_id, std::string_view name,
                                     const crypto::Bytes32& key) {
  const settings::AppConfig config = ctx.settings->copy();
  // Compared before the journal is opened, so this device never enters itself as a peer under
  // another device's key.
  if (mesh_id == config.device_id) {
    log_line("warn: a paired device claimed this device's own mesh id; not recording it");
    return {};
  }
  // Both the journal and the place for the question are needed here; if either is absent, the
  // removal check is skipped and the key is recorded directly below.
  if (auto journal = mesh::membership_journal_open(*ctx.membership, *ctx.folders, config); journal && ctx.readmit) {
    // The running mesh asks its peers first, so that a removal made on another member is known here.
    if (auto node = ctx.runtime ? lan::mesh_node_of(ctx.runtime()) : nullptr)
      (void)kst::mesh::mesh_push_membership_now(*node, kPairingMembershipWait);
    // Copied after the push above, so that removals it brought in are part of what is searched.
    // The push's own result is dropped: a failed one leaves the check to what the journal already
    // holds.
    if (auto members = journal->copy(); members.ok())
      if (auto removers = pairing::pair_removed_by(*members, mesh_id)) {
        log_line(
            fmt::format("paired device {} was removed from this mesh earlier; waiting for the user to confirm "
                        "re-adding it",
                        mesh_id));
        // The question names the devices that removed it, as the devices page does, not their ids.
        std::vector<std::string> removed_on;
        for (const auto& remover : *removers) removed_on.push_back(mesh::membership_entry_label(*members, remover));
        // The question carries the id, name and key, all that recording the device takes, so it
        // can be done after the answer without pairing again. Returning here keeps the key
        // unrecorded until then.
        ctx.readmit->set({std::string(mesh_id), std::string(name), std::move(removed_on), kst::mesh::DeviceKey(key)});
        return {};
      }
  }
  return lan::record_repaired_device_key(ctx, mesh_id, name, kst::mesh::DeviceKey(key));
}

std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>, kst::mesh::MeshState& mesh)>
pair_request_intake(std::shared_ptr<pairing::PairRequestQueue> queue,
                    std::shared_ptr<ReliabilityCounters> reliability) {
  // The handler shares ownership of the queue and the counters, so they live as long as it does.
  // The mesh is passed on to the queue by address, so it must outlive the queue's use of it.
  return [queue, reliability](kst::lan::PreAuthRequest pre, std::shared_ptr<platform::TcpStream> connection,
                              kst::mesh::MeshState& mesh) {
    // Counted before any check, so refused requests are included: of three arrivals, one of
    // another kind and one the queue declines, received grows by 3 and refused by 2.
    reliability_add(reliability.get(), Reliability::kPairRequestsReceived);
    // The kind is checked first, so a payload of another kind is never parsed as a pairing
    // request.
    auto request = pre.kind == lan::kPairRequestKind
                       ? lan::pair_request_of(pre.payload)
                       : Result<kst::pairing::PairRequest>(Error("not a pairing request"));
    if (!request.ok()) {
      reliability_add(reliability.get(), Reliability::kPairRequestsRefused);
      connection->shutdown();
      return;
    }
    // The request and the connection are moved into the queue, so neither may be used here
    // afterwards, even when the offer is declined.
    if (!queue->offer(std::move(*request), std::move(connection), &mesh))
      reliability_add(reliability.get(), Reliability::kPairRequestsRefused);
  };
}

// The callbacks hold plain pointers into `state`, the vault context and the engine host, so those
// must outlive the returned parts. The LAN service is shared instead. Building the parts also
// changes `state`: it installs the set-up screens' LAN services.
pairing::PairingServiceParts pairing_parts(AppState& state, const AppCommandParts& parts,
                                           std::shared_ptr<lan::LanCommandService> lan,
                                           const service::ServiceContext& context) {
  pairing::PairingServiceParts p;
  p.network = context.tcp;
  p.resolver = context.resolver;
  p.interfaces = context.interfaces;
  p.mdns = [mdns = context.mdns] { return mdns->get(); };
  vault::VaultContext* ctx = parts.vault ? &parts.vault->context() : nullptr;
  sync::SyncEngineHost* host = parts.engine.get();
  // Settings and key are read on each call, so a device renamed between two pairings presents its
  // new name in the second.
  p.identity = [ctx]() -> Result<pairing::PairingIdentity> {
    if (!ctx) return Error("this device has no key store");
    const settings::AppConfig config = ctx->settings.copy();
    KST_TRY(auto secret, ctx->device_keys.load_vault_device_key());
    return pairing::PairingIdentity{settings::device_display_name(config), config.device_id, secret};
  };
  p.join_target = [ctx](std::string_view folder) -> Result<pairing::JoinTarget> {
    if (!ctx) return Error("this device has no key store");
    std::string trimmed(folder);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.erase(trimmed.begin());
    // Only spaces are trimmed, and only at the ends: "  /a b " opens "/a b", while "   " becomes
    // empty and selects LAN-only storage in the app's own data directory.
    if (!trimmed.empty()) {
      KST_TRY(auto opened, kst::vault::sync_folder_open(trimmed));
      return pairing::JoinTarget{std::move(opened), pairing::JoinStorage::kFolder};
    }
    auto local = settings::local_sync_dir(ctx->folders);
    if (!local) return Error("could not determine the app data directory for LAN-only sync");
    KST_TRY(auto opened, kst::vault::sync_folder_open(*local));
    return pairing::JoinTarget{std::move(opened), pairing::JoinStorage::kLanOnly};
  };
  p.requests = state.pairing.requests;
  p.sightings = state.pairing.sightings;
  // Held weakly so that these callbacks do not keep the engine alive; once it is gone, a sighting
  // is not relayed and a member is shown by its id.
  std::weak_ptr<sync::SyncEngineHost> engine = parts.engine;
  const auto lan_runtime = [engine]() -> std::shared_ptr<sync::LanRuntime> {
    auto h = engine.lock();
    return h ? h->lan_runtime() : nullptr;
  };
  p.watch_facts = [&state] {
    pairing::PairWatchFacts facts;
    const auto config = state.settings->snapshot();
    facts.device_id = config->device_id;
    bool engine_runs = false;
    // A poisoned lock counts as no running engine. The lock is released before the facts are put
    // together.
    if (auto slot = state.engine.commands.lock(); !slot.was_poisoned()) engine_runs = *slot != nullptr;
    facts.engine_lan = engine_runs && config->lan_enabled && !config->paused;
    return facts;
  };
  p.relay_sighting = [lan_runtime](const kst::mesh::JoinerSeen& seen) -> std::optional<std::size_t> {
    auto lan = lan_runtime();
    return lan ? lan->relay_joiner_seen(seen) : std::nullopt;
  };
  p.member_name = [lan_runtime](std::string_view id) -> std::string {
    // A peer whose name is empty or only spaces and tabs is passed over, so the caller gets the id
    // rather than a blank label.
    if (auto lan = lan_runtime())
      for (const auto& peer : lan->peer_status_list())
        if (peer.device_id == id && peer.name.find_first_not_of(" \t") != std::string::npos) return peer.name;
    return std::string(id);
  };
  p.notify = context.notify;
  p.setup_waiting = &state.pairing.setup_waiting_slot;
  // Any one sign is enough: a device with a stored key but no vault file yet already counts as set
  // up. Without a status source the answer is no.
  p.set_up = [status = parts.status] {
    if (!status) return false;
    const commands::StatusSnapshot s = status->build_status_snapshot();
    return s.vault_exists || s.key_stored || s.needs_migration || s.running;
  };
  // The set-up screens browse through the same responder the pairing uses.
  *state.pairing.lan_setup.lock() = pairing::lan_setup_services_mdns(p.mdns);
  // The local backup copy of the adopted vault, read back should the location's copy go missing.
  p.keep_vault_copy = [ctx](const kst::vault::VaultFileV3& adopted) {
    if (!ctx) return;
    if (auto secret = ctx->device_keys.load_vault_device_key(); secret.ok())
      vault::vault_unwrap_own_and_backup(*ctx, adopted, *secret);
  };
  p.finish_join = [ctx, lan](const pairing::JoinedPairing& joined) -> Status {
    if (!ctx) return Error("this device has no key store");
    // Only LAN-only storage is written to the settings here, with the sync root, mode and time in
    // one change. It comes before the vault set-up, so a failed change stops the join before the
    // key is handed on.
    if (joined.target.storage == pairing::JoinStorage::kLanOnly) {
      const auto now = static_cast<std::uint64_t>(ctx->clock.wall_ms());
      KST_TRY_STATUS(ctx->settings.change([&](settings::AppConfig& c) {
        c.sync_root = joined.target.folder.root;
        c.sync_mode = "lan_only";
        c.sync_mode_ts = now;
      }));
    }
    KST_TRY_STATUS(vault::vault_setup_finish(*ctx, joined.vault_key));
    return grant_lan_trust(lan.get(), joined.approver_mesh_id, joined.approver_name, joined.approver_key);
  };
  p.approver_vault = [ctx, host]() -> Result<pairing::ApproverVault> {
    if (!ctx || !host) return Error("this device has no vault to share");
    const settings::AppConfig config = ctx->settings.copy();
    KST_TRY(auto secret, ctx->device_keys.load_vault_device_key());
    const sync::RecoveryContext recovery{host->deps().backend, ctx->device_keys, ctx->settings, ctx->folders,
                                         ctx->clock};
    // The id and key handed to the joiner come from the repaired vault, so the repair must succeed
    // before anything is shared; its error ends the approval.
    KST_TRY(auto ready, sync::vault_repair_before_pairing(recovery, config, secret));
    pairing::ApproverVault out;
    out.self = {crypto::x25519_public_key(crypto::key_view(secret)), settings::device_display_name(config),
                config.device_id};
    out.vault_id = ready.vault_id;
    out.vault_key = ready.key;
    return out;
  };
  p.admit_joiner = [ctx, lan](const kst::pairing::ApproverResult& joiner,
                              const pairing::ApproverVault& vault) -> Result<std::string> {
    if (!ctx) return Error("this device has no vault to share");
    KST_TRY(auto backend, ctx->backend(ctx->settings.copy(), true));
    kst::vault::BackendVaultStore store(*backend);
    // The local backup copy follows the vault that now lists the joiner; its failure is only logged.
    const auto backup = [ctx](const kst::vault::VaultFileV3& updated) {
      if (auto secret = ctx->device_keys.load_vault_device_key(); secret.ok())
        vault::vault_unwrap_own_and_backup(*ctx, updated, *secret);
    };
    // The vault entry comes before LAN trust, so a joiner that could not be added gets none. The
    // name returned here, not the one the joiner sent, is used for the trust record and given to
    // the caller.
    KST_TRY(std::string name,
            pairing::vault_add_lan_paired_device(store, vault.vault_key, joiner.id_b, joiner.name_b, backup));
    KST_TRY_STATUS(grant_lan_trust(lan.get(), joiner.mesh_b, name, joiner.id_b));
    return name;
  };
  return p;
}

}  // namespace kst::desktop::app
