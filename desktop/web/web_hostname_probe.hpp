#pragma once
// Whether another machine answers for a host name the web page would advertise under
// ("office.local"): its answers that are not this machine's own addresses make the name taken.

#include <string_view>
#include <vector>

#include "platform/mdns.hpp"

namespace kst::desktop::web {

inline constexpr std::chrono::milliseconds kHostProbeTimeout{1500};

// True when some address that answered is not among `own` (with no own addresses, any answer
// counts). A probe that fails is logged and counts as free.
bool web_hostname_taken(platform::MdnsResponder& responder, std::string_view host, const std::vector<std::string>& own);

}  // namespace kst::desktop::web
