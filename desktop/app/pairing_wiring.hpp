#pragma once
// The pairing service in the running program: this device's identity from the settings and the
// key store, the vault repaired before an approval, the joined vault finished through the vault's
// set-up step, and LAN trust recorded through the LAN commands.

#include <memory>

#include "core/base/reliability.hpp"
#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/lan/lan_command_service.hpp"
#include "desktop/pairing/pairing_service.hpp"

namespace kst::desktop::app {

// Parks a joiner's pairing request from the LAN listener in `queue`; anything else is closed.
// Each request counts as received, a refused one as refused too.
std::function<void(kst::lan::PreAuthRequest, std::shared_ptr<platform::TcpStream>)> pair_request_intake(
    std::shared_ptr<pairing::PairRequestQueue> queue, std::shared_ptr<ReliabilityCounters> reliability = nullptr);

pairing::PairingServiceParts pairing_parts(AppState& state, const AppCommandParts& parts,
                                           std::shared_ptr<lan::LanCommandService> lan);

}  // namespace kst::desktop::app
