#pragma once
// Runs an outside program through the shell, for tests that compare with a real peer.

#include <filesystem>
#include <optional>
#include <string>

namespace kst::test {

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output
};

// Runs `command` with /bin/sh and collects its standard output; standard input is /dev/null
// unless the command redirects it.
CommandResult run_command(const std::string& command);

// Single-quotes a word for the shell.
std::string shell_quote(const std::string& word);

// The full path of an installed program, or nothing.
std::optional<std::filesystem::path> find_program(const std::string& name);

}  // namespace kst::test
