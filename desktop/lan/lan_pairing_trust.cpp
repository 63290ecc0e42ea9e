#include "desktop/lan/lan_pairing_trust.hpp"

#include <fmt/format.h>

#include "core/base/log.hpp"
#include "core/mesh/mesh_event.hpp"
#include "desktop/pairing/pair_readmit.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::lan {

Status grant_lan_trust_after_pairing(LanCommandContext& ctx, std::string_view mesh_id, std::string_view name,
                                     const crypto::Bytes32& key, const std::optional<kst::mesh::SocketAddress>& reach) {
  const settings::AppConfig config = ctx.settings->copy();
  if (mesh_id == config.device_id) {
    log_line("warn: a paired device claimed this device's own mesh id; not recording it");
    return {};
  }
  if (auto journal = mesh::membership_journal_open(*ctx.membership, *ctx.folders, config); journal && ctx.readmit) {
    // The running mesh asks its peers first, so that a removal made on another member is known here.
    if (auto node = ctx.runtime ? mesh_node_of(ctx.runtime()) : nullptr)
      (void)kst::mesh::mesh_push_membership_now(*node, kPairingMembershipWait);
    if (auto members = journal->copy(); members.ok())
      if (auto removers = pairing::pair_removed_by(*members, mesh_id)) {
        log_line(
            fmt::format("paired device {} was removed from this mesh earlier; waiting for the user to confirm "
                        "re-adding it",
                        mesh_id));
        // The question names the devices that removed it, as the devices page does, not their ids.
        std::vector<std::string> removed_on;
        for (const auto& remover : *removers) removed_on.push_back(mesh::membership_entry_label(*members, remover));
        ctx.readmit->set(
            {std::string(mesh_id), std::string(name), std::move(removed_on), kst::mesh::DeviceKey(key), reach});
        return {};
      }
  }
  KST_TRY_STATUS(record_repaired_device_key(ctx, mesh_id, name, kst::mesh::DeviceKey(key)));
  if (reach) record_paired_address(ctx, mesh_id, name, *reach);
  return {};
}

}  // namespace kst::desktop::lan
