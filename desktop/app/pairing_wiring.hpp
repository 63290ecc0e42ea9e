#pragma once
// The pairing service in the running program: this device's identity from the settings and the
// key store, the vault repaired before an approval, the joined vault finished through the vault's
// set-up step, and LAN trust recorded through the LAN commands.

#include <chrono>
#include <memory>

#include "core/base/reliability.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/lan/lan_command_service.hpp"
#include "desktop/pairing/pairing_service.hpp"

namespace kst::desktop::app {

// Parks a joiner's pairing request from the LAN listener in `queue`, within the limits of the mesh
// that heard it; anything else is closed. Each request counts as received, a refused one as
// refused too.
std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>, kst::mesh::MeshState& mesh)>
pair_request_intake(std::shared_ptr<pairing::PairRequestQueue> queue,
                    std::shared_ptr<ReliabilityCounters> reliability = nullptr);

// How long granting trust after a pairing waits for the mesh to have asked its peers about the
// membership.
inline constexpr std::chrono::seconds kPairingMembershipWait{3};

// Records the paired device `mesh_id` (a valid mesh id) as a trusted LAN peer, unless it is this
// device's own id, or the journal (brought up to date by the running mesh first) shows it removed
// earlier: then it waits for the user to confirm re-adding it. The failure is the sentence shown.
Status grant_lan_trust_after_pairing(lan::LanCommandContext& ctx, std::string_view mesh_id, std::string_view name,
                                     const crypto::Bytes32& key);

pairing::PairingServiceParts pairing_parts(AppState& state, const AppCommandParts& parts,
                                           std::shared_ptr<lan::LanCommandService> lan,
                                           const service::ServiceContext& context);

}  // namespace kst::desktop::app
