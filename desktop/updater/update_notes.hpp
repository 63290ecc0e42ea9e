#pragma once
// What the update checks keep between runs: the newer version found last, which the status record
// offers, and the failure the schedule last logged, so that a repeated one is said once.

#include <memory>
#include <optional>
#include <string>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"

namespace kst::desktop::updater {

struct UpdateNotes {
  // Rung by every write of `found`, which an open window's status then reads again.
  const std::shared_ptr<ChangeBell> found_changed = std::make_shared<ChangeBell>();
  Guarded<std::optional<std::string>> found{*found_changed};  // a poisoned lock counts as nothing found
  Guarded<std::optional<std::string>> failure_logged;
};

}  // namespace kst::desktop::updater
