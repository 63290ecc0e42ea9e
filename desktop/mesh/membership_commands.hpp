#pragma once
// The membership commands of the devices page: the view of the journal and the slot of a removed
// device waiting to be re-added (shown, or declined). Confirming a re-add records a pairing and
// belongs to the pairing commands.

#include <functional>
#include <optional>
#include <vector>

#include "desktop/commands/command_registry.hpp"
#include "desktop/mesh/membership_desktop.hpp"

namespace kst::desktop::mesh {

struct MembershipContext {
  settings::SettingsStore& settings;
  const platform::KnownFolders& folders;
  MembershipHandle& journal;
  ReadmitSlot& readmit;
  // The running LAN mesh's peer status list, for the devices too old to learn of new ones; unset,
  // or empty while no mesh runs.
  std::function<std::vector<kst::mesh::PeerStatusEntry>()> mesh_peers = {};
};

// available false (and empty lists) when the journal cannot be opened or copied.
MembershipView membership_view_answer(MembershipContext& ctx);

// The rows capture the context, which must outlive the table.
std::vector<commands::CommandEntry> membership_command_entries(MembershipContext& context);

}  // namespace kst::desktop::mesh
