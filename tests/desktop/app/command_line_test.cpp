/*
 * Checks the command line reader against a table of argument lists, then holds the usage text and
 * the manual page to the same option table the program uses. An option added to that table without
 * its manual entry, or an entry without its option, fails here.
 */
#include "desktop/app/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::app {
namespace {

TEST(CommandLine, TakesItsOptionsAndDeepLinksAndRefusesTheRest) {
  struct Case {
    std::vector<std::string> args;
    CommandLineAction action;
    std::string refused;
  };
  // Arguments are judged left to right and the first decisive one wins: --version ahead of --bogus
  // is answered without a refusal, while --bogus ahead of --help is refused.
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
    // A refused row's kRun is only a filler, so the action is compared just for accepted lines.
    if (c.refused.empty()) {
      EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.args);
    }
  }
}

// Every listed option has its line in the usage text; the internal one has none.
TEST(CommandLine, TheUsageTextListsEachOptionOfTheTable) {
  const std::string usage = command_line_usage();
  EXPECT_EQ(usage.rfind("Usage: kestralon [OPTION]... [kestralon://LINK]\n", 0), 0u) << usage;
  // The spaces around the name keep it from matching inside a longer option. The equality works
  // both ways: an option with empty help must be absent.
  for (const auto& o : kCommandLineOptions)
    EXPECT_EQ(usage.find("  " + std::string(o.name) + " ") != std::string::npos, !o.help.empty()) << o.name;
}

// The manual page says what --help says: each option of the table in its synopsis and under
// OPTIONS in the table's words, no other option, and one copy a session.
TEST(CommandLine, TheManualPageListsTheTablesOptionsInItsWords) {
  const std::string man = test::read_file(test::source_dir() / "packaging" / "kestralon.1");
  // The page's source writes each hyphen escaped, so --dev is searched for as \-\-dev.
  const auto roff = [](std::string_view name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  const std::size_t options = man.find("\n.SH OPTIONS\n");
  const std::size_t after = man.find("\n.SH ", options + 1);
  ASSERT_NE(options, std::string::npos);
  // The length takes in the newline that ends the section, which the last entry needs to match. If
  // no section follows, after + 1 wraps to 0 and the huge length that results runs to the end of
  // the page.
  const std::string section = man.substr(options, after + 1 - options);
  std::size_t listed = 0;
  for (const auto& o : kCommandLineOptions) {
    if (o.help.empty()) {
      EXPECT_EQ(man.find(roff(o.name)), std::string::npos) << o.name << " is internal";
      continue;
    }
    std::string words(o.help);
    // Works only for help text that starts with a lower-case ASCII letter.
    words[0] = static_cast<char>(words[0] - 'a' + 'A');
    EXPECT_NE(section.find(".B " + roff(o.name) + "\n" + words + ".\n"), std::string::npos) << o.name;
    // The first mention must come before OPTIONS; a name found nowhere gives npos and fails too.
    EXPECT_LT(man.find(roff(o.name)), options) << o.name << " is not in the synopsis";
    ++listed;
  }
  std::size_t entries = 0;
  for (std::size_t at = section.find(".TP\n"); at != std::string::npos; at = section.find(".TP\n", at + 1)) ++entries;
  // With each listed option found above, equal counts leave no room for an entry outside the
  // table.
  EXPECT_EQ(entries, listed) << section;
  EXPECT_NE(man.find("One copy runs per session."), std::string::npos);
  EXPECT_NE(command_line_usage().find("One copy runs per session"), std::string::npos);
}

}  // namespace
}  // namespace kst::desktop::app
