/*
 * Runs shell command lines and helps to build them: shell_quote makes a word fit to put into one,
 * and find_program searches PATH without starting a shell.
 */
#include "tests/support/command.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kst::test {

CommandResult run_command(const std::string& command) {
  CommandResult r;
  // exec without a program redirects the shell itself, so everything in the command inherits the
  // empty input.
  const std::string full = "exec </dev/null; " + command;
  std::FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  // A shell ended by a signal has no exit code and gives -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: don't becomes 'don'\''t'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    // After the last entry the rest becomes empty, which ends the loop.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    std::error_code ec;
    const auto candidate = dir / name;
    // Empty entries are skipped, and with the error code a folder that cannot be read counts as no
    // match instead of throwing.
    if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kst::test
