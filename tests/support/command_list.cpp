/*
 * Checks the commands a program registers against a text list of names and their kinds. The list
 * and the registered rows are both turned into a CommandKinds map, and command_list_departures
 * compares the two and words each difference as a sentence. An empty result means that they agree.
 */
#include "tests/support/command_list.hpp"

#include <sstream>

#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using desktop::commands::CommandDispatch;

std::string_view command_kind_word(CommandDispatch d) { return d == CommandDispatch::kSync ? "sync" : "async"; }

}  // namespace

Result<CommandKinds> command_list_parse(const std::string& text) {
  CommandKinds out;
  std::istringstream in(text);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines count too, so the number in an error matches the file.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string name, kind, rest;
    // One extra word is enough to reject a line: "open sync" passes, "open" fails for want of a
    // kind and "open sync x" because rest is not empty.
    words >> name >> kind >> rest;
    const std::string where = "command list line " + std::to_string(number) + ": ";
    if (name.empty() || !rest.empty() || (kind != "sync" && kind != "async"))
      return Error(where + "not \"<name> sync|async\": " + line);
    // emplace does not overwrite, so a repeated name is reported even when both lines give the
    // same kind.
    if (!out.emplace(name, kind == "sync" ? CommandDispatch::kSync : CommandDispatch::kAsync).second)
      return Error(where + name + " is listed twice");
  }
  return out;
}

Result<CommandKinds> command_list() {
  return command_list_parse(read_file(source_dir() / "tests/desktop/commands/command_list.txt"));
}

// Looks in both directions. listed_may_be_missing drops just the reports of listed names that are
// not registered; differing kinds and unlisted names are still reported.
std::vector<std::string> command_list_departures(const CommandKinds& listed, const CommandKinds& registered,
                                                 bool listed_may_be_missing) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : listed) {
    const auto it = registered.find(name);
    if (it == registered.end()) {
      if (!listed_may_be_missing) out.push_back(name + " is listed but not registered");
    } else if (it->second != kind) {
      out.push_back(name + " is listed " + std::string(command_kind_word(kind)) + ", registered " +
                    std::string(command_kind_word(it->second)));
    }
  }
  for (const auto& [name, kind] : registered)
    if (!listed.contains(name)) out.push_back(name + " is registered but not listed");
  return out;
}

CommandKinds command_kinds_of(const std::vector<desktop::commands::CommandEntry>& rows) {
  CommandKinds out;
  // If a name occurs in two rows, the first one's dispatch is kept.
  for (const auto& row : rows) out.emplace(row.name, row.dispatch);
  return out;
}

}  // namespace kst::test
