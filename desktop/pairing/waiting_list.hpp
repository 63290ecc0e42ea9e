#pragma once
// The approver's list of devices that want to join, merged from the join requests waiting here
// ("asked"), this device's browse of the pair service ("found") and sightings other devices
// relayed ("via"). A joiner shows once: its key is its fingerprint reduced to letters and digits,
// or without one its addresses and port, and the first row with a key wins.

#include <string>
#include <string_view>
#include <vector>

#include "desktop/pairing/pairing_payloads.hpp"

namespace kst::desktop::pairing {

// The fingerprint's ASCII letters (small) and digits, in order.
std::string pair_fingerprint_key_text(std::string_view fingerprint);
// "fp:<reduced fingerprint>", or "addr:<hosts joined by ','>:<port>".
std::string pair_host_key(const NearbyJoiner& row);

// Asked rows first, then found, then via; later duplicates dropped.
std::vector<NearbyJoiner> waiting_list_merge(const std::vector<NearbyJoiner>& asked,
                                             const std::vector<NearbyJoiner>& found,
                                             const std::vector<NearbyJoiner>& via);

}  // namespace kst::desktop::pairing
