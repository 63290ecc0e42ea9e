#pragma once
// Builds the registry from the feature families' entries: a name registered twice, or an entry
// without a handler, is refused. Each family's `commands()` is the one place its names and kinds
// are declared; a name no family registered answers "Command <name> not found".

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
