#pragma once
// The program's command line: the one table of the options it takes, the usage text made from it,
// and what an argument list asks the process to do. Besides options the program takes deep links
// ("kestralon://..."), which go to the copy already running (one runs per session) or are opened
// by this one when it is the first. Anything else is refused before the program touches a file or
// a running copy.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "desktop/shell/window_process.hpp"

namespace kst::desktop::app {

enum class CommandLineAction : std::uint8_t {
  kRun,         // the program runs (an option of this kind is a flag it reads as it runs)
  kUsage,       // prints the usage text and exits 0
  kVersion,     // prints the version line and exits 0
  kWindowHost,  // the window process; only as the first argument, the rest of the line is its own
};

struct CommandLineOption {
  std::string_view name;
  std::string_view help;  // its line in the usage text; empty: internal, not listed
  CommandLineAction action = CommandLineAction::kRun;
};

// Every option, in the order the usage text lists them. Adding an option is adding its row here
// (and reading its flag where the program needs it); the manual page (packaging/kestralon.1) lists
// the same options with the same words, which a test holds against this table.
inline constexpr CommandLineOption kCommandLineOptions[] = {
    {"--help", "print a short usage text and exit", CommandLineAction::kUsage},
    {"--version", "print the version and exit", CommandLineAction::kVersion},
    {"--automation", "let a WebDriver client drive the windows (for automated tests)"},
    {"--dev", "take the vault passphrase from KESTRALON_PASSPHRASE (development only)"},
    {shell::kWindowHostFlag, "", CommandLineAction::kWindowHost},
};

// Exit code of a command line that is refused.
inline constexpr int kExitUsage = 2;

struct CommandLine {
  CommandLineAction action = CommandLineAction::kRun;
  std::string refused;  // not empty: why the line is refused ("unknown option '--x'")
};

// `args` without the program's name. The first argument that asks for an action other than
// running, or that is refused, decides.
CommandLine command_line_read(std::span<const std::string> args);

// The usage text, ending in a line feed.
std::string command_line_usage();

// Whether `name` (an option of the table) is among `args`.
bool command_line_has(std::span<const std::string> args, std::string_view name);

}  // namespace kst::desktop::app
