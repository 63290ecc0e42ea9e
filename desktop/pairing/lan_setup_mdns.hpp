#pragma once
// The set-up screens' LAN looks over this computer's multicast DNS responder: each browse runs on
// the caller's thread until its visitor is satisfied or its deadline passes, and this device's
// own "waiting for set-up" announcement lives as long as the record that holds it.

#include <functional>
#include <memory>

#include "core/base/guarded.hpp"
#include "desktop/pairing/lan_setup_services.hpp"
#include "platform/mdns.hpp"

namespace kst::desktop::pairing {

using MdnsFactory = std::function<Result<std::shared_ptr<platform::MdnsResponder>>()>;

// A browse that cannot reach a responder is "not started" (false), never an error. Devices with
// a vault refuse to tell a stranger about it, so the vault probe answers none.
std::shared_ptr<LanSetupServices> lan_setup_services_mdns(MdnsFactory mdns);

// "_kestralon-setup._tcp.local." as the responder takes a type: without the domain.
std::string mdns_type_without_domain(std::string_view type);
// TXT properties as a browse reports them: keys in lower case, the first of a repeated key kept.
std::map<std::string, std::string> lan_service_txt(const platform::MdnsTxt& txt);

// Announces this device as waiting for set-up and stores the announcement in `slot` (replacing
// an earlier one, which ends it); `instance` names it on the network.
Status setup_waiting_start(const MdnsFactory& mdns, Guarded<std::optional<SetupWaitingAnnouncement>>& slot,
                           std::string_view instance);
// Ends the announcement; nothing when none runs.
void setup_waiting_stop(Guarded<std::optional<SetupWaitingAnnouncement>>& slot);

}  // namespace kst::desktop::pairing
