#pragma once
// The order the set-up screens list a found device's addresses in: IPv4 before IPv6, then by
// address value, each in its standard text form; texts that are no address come last.

#include <string>
#include <vector>

namespace kst::desktop::pairing {

std::vector<std::string> ip_texts_sorted(const std::vector<std::string>& addresses);

}  // namespace kst::desktop::pairing
