#pragma once
// The platform this process hands its services and its engine: the Linux sockets, name resolver
// and interfaces, the machine's one multicast DNS responder and one keep-awake holder, and the
// program's notifications, page events and own clipboard write.

#include <memory>

#include "desktop/app/app_commands.hpp"
#include "desktop/app/app_state.hpp"
#include "desktop/service/service.hpp"

namespace kst::desktop::app {

// The system's responder, made on first use (its "mdns" thread on the process's launcher).
std::shared_ptr<service::SharedMdnsResponder> program_mdns_responder();
// The one holder over logind's sleep inhibitor.
std::shared_ptr<service::KeepAwakeHolder> program_keep_awake();

// Fills what `context` lacks: the platform of this process (the responder `parts` holds, when it
// holds one), and the notifications, page events and clipboard write of `state` and `parts`.
void program_platform_fill(service::ServiceContext& context, AppState& state, const AppCommandParts& parts);

}  // namespace kst::desktop::app
