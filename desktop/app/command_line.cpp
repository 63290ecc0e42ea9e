/*
 * Matches arguments against the one option table and stops at the first that decides what the
 * process does or why the line is refused. The usage text is laid out from the same table, and a
 * separate lookup finds single flags.
 */
#include "desktop/app/command_line.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "desktop/app/about.hpp"
#include "desktop/shell/single_instance.hpp"

namespace kst::desktop::app {

CommandLine command_line_read(std::span<const std::string> args) {
  CommandLine out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Links are passed over, not stored; the caller still has them in its list.
    if (a.starts_with(shell::kDeepLinkScheme)) continue;
    const auto* option = std::find_if(std::begin(kCommandLineOptions), std::end(kCommandLineOptions),
                                      [&](const CommandLineOption& o) { return o.name == a; });
    // The refusal goes to the terminal: an argument's control characters are shown escaped, so
    // none of them can act on it.
    if (option == std::end(kCommandLineOptions)) {
      out.refused = (a.starts_with("-") ? "unknown option '" : "unexpected argument '") + log_outside(a) + "'";
      return out;
    }
    // After `--dev` the flag stands at index 1 and is refused.
    if (option->action == CommandLineAction::kWindowHost && i != 0) {
      out.refused = "'" + a + "' is only the first argument";
      return out;
    }
    // A flag leaves the action alone and reading goes on, so `--dev --version` ends as kVersion.
    if (option->action == CommandLineAction::kRun) continue;
    out.action = option->action;
    return out;
  }
  return out;
}

std::string command_line_usage() {
  std::string out = "Usage: kestralon [OPTION]... [" + std::string(shell::kDeepLinkScheme) +
                    "LINK]\n"
                    "Keeps the clipboard in step across your computers. One copy runs per session: a later\n"
                    "start shows its window, and hands it the link when one is given.\n\n";
  std::size_t width = 0;
  for (const auto& o : kCommandLineOptions)
    if (!o.help.empty()) width = std::max(width, o.name.size());
  // With `--automation` (12 characters) as the longest listed name, `--help` gets 8 spaces.
  // Internal options are skipped in both loops: a longer hidden name would make the unsigned
  // subtraction wrap.
  for (const auto& o : kCommandLineOptions) {
    if (o.help.empty()) continue;
    out += "  " + std::string(o.name) + std::string(width - o.name.size() + 2, ' ') + std::string(o.help) + "\n";
  }
  return out + "\n" + about_text();
}

bool command_line_has(std::span<const std::string> args, std::string_view name) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

}  // namespace kst::desktop::app
