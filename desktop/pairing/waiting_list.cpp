/*
 * Merges three lists of joiners into one with a single row per key, taken from the fingerprint or,
 * failing that, the address.
 */
#include "desktop/pairing/waiting_list.hpp"

#include <fmt/format.h>

#include <set>

namespace kst::desktop::pairing {

// Makes differently written fingerprints compare equal: "AB-12 cd" gives "ab12cd".
std::string pair_fingerprint_key_text(std::string_view fingerprint) {
  std::string out;
  for (const char c : fingerprint) {
    if (c >= 'A' && c <= 'Z')
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out.push_back(c);
  }
  return out;
}

std::string pair_host_key(const NearbyJoiner& row) {
  const std::string fp = pair_fingerprint_key_text(row.fingerprint.value_or(""));
  if (!fp.empty()) return "fp:" + fp;
  // Host order counts here: the same addresses listed differently make another key.
  return fmt::format("addr:{}:{}", fmt::join(row.hosts, ","), row.port);
}

std::vector<NearbyJoiner> waiting_list_merge(const std::vector<NearbyJoiner>& asked,
                                             const std::vector<NearbyJoiner>& found,
                                             const std::vector<NearbyJoiner>& via) {
  std::vector<NearbyJoiner> out;
  std::set<std::string> seen;
  // List order is precedence: a joiner in both `asked` and `via` keeps its `asked` row.
  for (const auto* list : {&asked, &found, &via})
    for (const auto& row : *list)
      if (seen.insert(pair_host_key(row)).second) out.push_back(row);
  return out;
}

}  // namespace kst::desktop::pairing
