#include "desktop/app/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kst::desktop::app {
namespace {

TEST(CommandLine, TakesItsOptionsAndDeepLinksAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {{}, CommandLineAction::kRun, ""},
      {{"--automation", "--dev"}, CommandLineAction::kRun, ""},
      {{"kestralon://link?code=X"}, CommandLineAction::kRun, ""},
      {{"--help"}, CommandLineAction::kUsage, ""},
      {{"--automation", "--version", "--bogus"}, CommandLineAction::kVersion, ""},
      {{"--bogus", "--help"}, CommandLineAction::kRun, "unknown option '--bogus'"},
      {{"-h"}, CommandLineAction::kRun, "unknown option '-h'"},
      {{"notes.txt"}, CommandLineAction::kRun, "unexpected argument 'notes.txt'"},
      {{"--window-host", "--link-fd=3", "--anything"}, CommandLineAction::kWindowHost, ""},
      {{"--automation", "--window-host"}, CommandLineAction::kRun, "'--window-host' is only the first argument"},
  };
  for (const auto& c : cases) {
    const CommandLine line = command_line_read(c.args);
    EXPECT_EQ(line.refused, c.refused) << testing::PrintToString(c.args);
    if (c.refused.empty()) {
      EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.args);
    }
  }
}

// Every listed option has its line in the usage text; the internal one has none.
TEST(CommandLine, TheUsageTextListsEachOptionOfTheTable) {
  const std::string usage = command_line_usage();
  EXPECT_EQ(usage.rfind("Usage: kestralon [OPTION]... [kestralon://LINK]\n", 0), 0u) << usage;
  for (const auto& o : kCommandLineOptions)
    EXPECT_EQ(usage.find("  " + std::string(o.name) + " ") != std::string::npos, !o.help.empty()) << o.name;
}

}  // namespace
}  // namespace kst::desktop::app
