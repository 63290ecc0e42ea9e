/*
 * Looks up a device in the membership journal and names its removers, unless its membership is
 * current.
 */
#include "desktop/pairing/pair_readmit.hpp"

namespace kst::desktop::pairing {

std::optional<std::vector<std::string>> pair_removed_by(const kst::mesh::JournalState& journal, std::string_view id) {
  const auto it = journal.entries.find(std::string(id));
  if (it == journal.entries.end() || it->second.removals.empty() || kst::mesh::membership_is_current(it->second))
    return std::nullopt;
  std::vector<std::string> removers;
  // A count of zero is no removal, so that remover is left out.
  for (const auto& [remover, count] : it->second.removals)
    if (count > 0) removers.push_back(remover);
  return removers;
}

}  // namespace kst::desktop::pairing
