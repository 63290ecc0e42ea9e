/*
 * Gathers command entries family by family and hands the joined table to CommandRegistry::build,
 * which checks it once more while indexing the names.
 */
#include "desktop/commands/command_registrar.hpp"

#include <iterator>
#include <unordered_set>

namespace kst::desktop::commands {

Status CommandRegistrar::add(std::vector<CommandEntry> family) {
  // Holds views of names owned by entries_ and family, so neither vector may change until the
  // checks are done. One set covers both, catching a repeat inside the family as well as one from
  // an earlier family.
  std::unordered_set<std::string_view> seen;
  for (const CommandEntry& e : entries_) seen.insert(e.name);
  for (const CommandEntry& e : family) {
    if (e.name.empty()) return Error("command table: an entry without a name");
    if (!e.handler) return Error("command table: " + e.name + " has no handler");
    if (!seen.insert(e.name).second) return Error("command table: repeated name " + e.name);
  }
  entries_.insert(entries_.end(), std::make_move_iterator(family.begin()), std::make_move_iterator(family.end()));
  return {};
}

Result<CommandRegistry> CommandRegistrar::build(RecentProblemObserver problems) {
  std::vector<CommandEntry> table = std::move(entries_);
  // A moved-from vector has no promised contents; clearing it makes the registrar surely empty and
  // ready for reuse.
  entries_.clear();
  return CommandRegistry::build(std::move(table), std::move(problems));
}

Result<CommandRegistry> command_registry_from_families(std::vector<std::vector<CommandEntry>> families,
                                                       RecentProblemObserver problems) {
  CommandRegistrar registrar;
  for (auto& family : families) KST_TRY_STATUS(registrar.add(std::move(family)));
  return registrar.build(std::move(problems));
}

}  // namespace kst::desktop::commands
