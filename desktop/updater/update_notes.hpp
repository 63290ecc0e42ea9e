#pragma once
// What the update checks keep between runs: the newer version found last, which the status record
// offers, and the failure the schedule last logged, so that a repeated one is said once.

#include <optional>
#include <string>

#include "core/base/guarded.hpp"

namespace kst::desktop::updater {

struct UpdateNotes {
  Guarded<std::optional<std::string>> found;  // a poisoned lock counts as nothing found
  Guarded<std::optional<std::string>> failure_logged;
};

}  // namespace kst::desktop::updater
