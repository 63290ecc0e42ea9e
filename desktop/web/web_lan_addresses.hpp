#pragma once
// This computer's addresses as web access shows them to phones: ordered and marked by the LAN
// address classes (core/pairing/lan_address), each with the kind the Web tab names.

#include <vector>

#include "core/pairing/lan_address.hpp"
#include "core/web/web_status.hpp"

namespace kst::desktop::web {

::kst::web::InterfaceKind web_kind_of_class(int lan_class);
// `listed` in any order; the answer is in the order of preference, the best one marked.
std::vector<::kst::web::WebAddress> web_addresses_from(std::vector<kst::pairing::InterfaceAddress> listed);

}  // namespace kst::desktop::web
