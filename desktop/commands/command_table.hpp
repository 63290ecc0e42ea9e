#pragma once
// The fixed index of the pages' commands: every name the pages may call, and whether it runs on
// the command thread (sync) or as a task of the async run time (async). Feature families register
// their handlers against it (`CommandRegistrar`); a name whose family is not built yet stays out of
// the registry and answers "Command <name> not found".

#include <cstddef>
#include <span>
#include <string_view>

#include "desktop/commands/command_registry.hpp"

namespace kst::desktop::commands {

struct CommandSpec {
  std::string_view name;
  CommandDispatch dispatch = CommandDispatch::kSync;
};

inline constexpr std::size_t kCommandCount = 224;

// All commands, grouped by feature.
std::span<const CommandSpec> command_index();
// The index entry of exactly this name, or null.
const CommandSpec* command_spec(std::string_view name);

}  // namespace kst::desktop::commands
