#pragma once
// Whether a device that just paired had been removed from this mesh: then it must not come back
// silently, and trust waits for the user to confirm re-adding it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mesh/membership_model.hpp"

namespace kst::desktop::pairing {

// The devices that removed `id`, when the journal holds removals of it that no later admission
// has seen; none when it was never removed or was admitted again since.
std::optional<std::vector<std::string>> pair_removed_by(const kst::mesh::JournalState& journal, std::string_view id);

}  // namespace kst::desktop::pairing
