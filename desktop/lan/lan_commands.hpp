#pragma once
// The devices page's commands on the LAN mesh: the peer list, a sync with every peer now, trusting
// or untrusting a device the mesh has seen, a typed peer address, and confirming that a removed
// device may rejoin. All run on the command thread; each lock they take is let go before they
// return, the settings lock before the mesh is told, and no network work is done here: the mesh
// worker dials on its own threads when it gets the event.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mesh/membership_model.hpp"
#include "core/mesh/mesh_node.hpp"
#include "core/mesh/socket_address.hpp"
#include "desktop/commands/command_registry.hpp"
#include "desktop/lan/peer_list_answer.hpp"
#include "desktop/mesh/membership_desktop.hpp"
#include "desktop/peerbook/peer_cache.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/lan_seam.hpp"
#include "platform/known_folders.hpp"
#include "platform/name_resolver.hpp"

namespace kst::desktop::lan {

// Whatever port the settings name, a typed address without one is dialled here.
inline constexpr std::uint16_t kManualPeerDefaultPort = 41952;

// The running mesh's node, which the engine's LanRuntime of the program also is.
class MeshCommandTarget {
 public:
  virtual ~MeshCommandTarget() = default;
  virtual kst::mesh::MeshNode& mesh_node() = 0;
  // Counts the mesh's peer-table changes; the kept peer list is made again when it moves.
  virtual std::uint64_t peer_changes() const = 0;
};

// The node behind a runtime that offers one (aliasing the runtime's lifetime), else none.
std::shared_ptr<kst::mesh::MeshNode> mesh_node_of(const std::shared_ptr<sync::LanRuntime>& runtime);

// What the commands reach; every pointer outlives the commands.
struct LanCommandContext {
  settings::SettingsStore* settings = nullptr;
  const platform::KnownFolders* folders = nullptr;
  std::shared_ptr<mesh::MembershipHandle> membership;
  mesh::ReadmitSlot* readmit = nullptr;
  peerbook::PeerCache* peer_book = nullptr;  // none: nothing is forgotten there
  const platform::NameResolver* resolver = nullptr;
  const Clock* clock = nullptr;
  // The running mesh; none while the LAN mesh does not run.
  std::function<std::shared_ptr<sync::LanRuntime>()> runtime;
  // Asks the sync engine to poll its storage now; dropped when no engine runs.
  std::function<void()> poll_now;
  PeerListAnswer peers;
};

// The typed text trimmed and resolved: the first address the resolver answers, or the text the user
// sees ("address did not resolve" for an empty answer, the resolver's own text for its failure).
Result<kst::mesh::SocketAddress> resolve_manual_address(const platform::NameResolver& resolver, std::string_view text);

std::vector<commands::PeerView> get_peers(LanCommandContext& ctx);
commands::CmdStatus mesh_sync_now(LanCommandContext& ctx);
// Trust reaches a device not yet trusted only once it has proved its key to this one in an
// authenticated session; before that the approval is refused with this sentence.
inline constexpr std::string_view kTrustNeedsProof =
    "That device has not proved its key to this computer yet. Approve it once it has connected here, or add it "
    "with Add a device.";
commands::CmdStatus set_peer_trust(LanCommandContext& ctx, std::string_view device_id, std::string_view name,
                                   bool trusted);
commands::CmdStatus add_manual_peer(LanCommandContext& ctx, std::string_view address);
commands::CmdStatus confirm_readmit(LanCommandContext& ctx, std::string_view mesh_id);

// A device removed from the vault leaves the LAN mesh: every mesh id the settings or the journal
// bind to its key (device_pub text) is recorded as removed in the journal, leaves the trusted list,
// the peer book and the deletion ledger, and the running mesh is told (it ends the sessions of
// those ids and refuses their next ones). True when at least one of the ids is no longer a member.
bool mesh_remove_device(LanCommandContext& ctx, std::string_view device_pub);

// A paired or re-paired device recorded as trusted: in the journal, the settings' trusted list
// and the running mesh. The failure is the sentence the user sees.
Status record_repaired_device_key(LanCommandContext& ctx, std::string_view id, std::string_view name,
                                  const std::optional<kst::mesh::DeviceKey>& key);

// Where a paired device's mesh listens, as its pairing said: kept in the peer book for the next
// start and dialled by the running mesh until it answers.
void record_paired_address(LanCommandContext& ctx, std::string_view id, std::string_view name,
                           const kst::mesh::SocketAddress& reach);

std::vector<commands::CommandEntry> lan_command_entries(LanCommandContext& ctx);

}  // namespace kst::desktop::lan
