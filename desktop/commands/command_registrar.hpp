#pragma once
// Builds the registry from the feature families' entries, against the fixed command index: an
// entry whose name is not a command of the index, or whose kind (sync or async) differs from the
// index's, is refused, and so is a name registered twice. Names of the index that no family
// registered stay out of the registry and answer "Command <name> not found".

#include <cstddef>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::commands {

class CommandRegistrar {
 public:
  // Adds one family. A refused entry refuses the whole family: nothing of it is added.
  Status add(std::vector<CommandEntry> family);
  std::size_t size() const { return entries_.size(); }
  // The registry of everything added; the registrar is left empty.
  Result<CommandRegistry> build(RecentProblemObserver problems);

 private:
  std::vector<CommandEntry> entries_;
};

// Registers every family in turn; the first refusal fails the whole build.
Result<CommandRegistry> command_registry_from_families(std::vector<std::vector<CommandEntry>> families,
                                                       RecentProblemObserver problems);

}  // namespace kst::desktop::commands
