#pragma once
// The pages' commands as the test data lists them (tests/desktop/commands/command_list.txt): each
// exact name with the way it runs. The features declare their commands themselves; this list is
// what the program must end up registering.

#include <map>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"

namespace kst::test {

using CommandKinds = std::map<std::string, desktop::commands::CommandDispatch, std::less<>>;

// Blank lines and '#' comments aside, one "<name> sync" or "<name> async" a line; fails on any
// other line and on a name listed twice.
Result<CommandKinds> command_list_parse(const std::string& text);
// The list in the source tree.
Result<CommandKinds> command_list();

// Each way `registered` departs from `listed`, one sentence each: "<name> is listed but not
// registered", "<name> is registered but not listed", "<name> is listed sync, registered async".
// With `listed_may_be_missing`, names that were not registered are no departure (a registry of
// only some of the families).
std::vector<std::string> command_list_departures(const CommandKinds& listed, const CommandKinds& registered,
                                                 bool listed_may_be_missing = false);

// The kinds of these rows, as `command_list_departures` compares them; a repeated name keeps
// its first row.
CommandKinds command_kinds_of(const std::vector<desktop::commands::CommandEntry>& rows);

}  // namespace kst::test
