#pragma once
// Shared files and share links in the running program: the unlocked vault's keys (the engine's
// session key first, then the cached one), this device's copy of the vault that lists the trusted
// devices, the pages' events, keep-awake holds, the system's multicast DNS responder and TCP; the
// shell's stop paths reach the shared-files runtime through the application state's slot.

#include <memory>

#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::app {

// The "shared_files" service; it also fills `state.web.shared_files`, through which shutdown and
// a reset stop its runtime.
std::shared_ptr<service::Service> shared_files_service(AppState& state, const AppCommandParts& parts,
                                                       const service::ServiceContext& context);

// The "sharelinks" service: links copied through the program's own clipboard write.
std::shared_ptr<service::Service> share_links_service(AppState& state, const AppCommandParts& parts);

}  // namespace kst::desktop::app
