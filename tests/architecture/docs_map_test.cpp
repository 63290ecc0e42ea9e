// docs/map.md names the tree's files and folders: every path it names in backticks must exist, and
// every folder of core/, platform/ and desktop/ must have its row in the folder table, so the map
// cannot fall behind the tree unseen. Its floors are held to the include-rule tables by
// IncludeRules.TheMapDrawsTheFloorsOfTheTables.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/source_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::string docs_map_read(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The paths a Markdown text names: each backticked span outside fenced blocks that holds a "/" and
// is no placeholder (no space, "<", "*", "…" or "://"); "name.{hpp,cpp}" stands for both files.
std::vector<std::string> docs_map_named_paths(const std::string& text) {
  static const std::regex span("`([^`\n]+)`");
  static const std::regex braces(R"(^(.*)\{([^{}]+)\}(.*)$)");
  std::vector<std::string> out;
  std::string prose;
  bool fenced = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("```"))
      fenced = !fenced;
    else if (!fenced)
      prose += line + "\n";
  }
  for (auto it = std::sregex_iterator(prose.begin(), prose.end(), span); it != std::sregex_iterator(); ++it) {
    const std::string s = (*it)[1].str();
    if (s.find('/') == std::string::npos || s.find_first_of(" <*") != std::string::npos ||
        s.find("…") != std::string::npos || s.find("://") != std::string::npos)
      continue;
    std::smatch m;
    if (!std::regex_match(s, m, braces)) {
      out.push_back(s);
      continue;
    }
    const std::string alternatives = m[2].str();
    for (std::size_t from = 0;;) {
      const std::size_t comma = alternatives.find(',', from);
      out.push_back(m[1].str() + alternatives.substr(from, comma - from) + m[3].str());
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  return out;
}

TEST(DocsMap, ThePathReaderTakesPathsAndLeavesPlaceholders) {
  const std::string text =
      "Open `core/base/result.hpp`, then `desktop/app/` and `desktop/sync/engine_host.{hpp,cpp}`.\n"
      "Not `kst::desktop::app`, `desktop/<feature>/<feature>_service.hpp`, `*_records.hpp/x` or `kestralon://picker`.\n"
      "```text\n`core/inside/a_fence.hpp`\n```\n";
  EXPECT_EQ(docs_map_named_paths(text),
            (std::vector<std::string>{"core/base/result.hpp", "desktop/app/", "desktop/sync/engine_host.hpp",
                                      "desktop/sync/engine_host.cpp"}));
}

TEST(DocsMap, EveryPathItNamesExists) {
  const fs::path root = kst::test::source_dir();
  const std::string text = docs_map_read(root / "docs/map.md");
  ASSERT_FALSE(text.empty()) << "no docs/map.md under " << root;
  const auto paths = docs_map_named_paths(text);
  ASSERT_GT(paths.size(), 50u) << "the reader found almost no paths in docs/map.md";
  for (const auto& p : paths)
    EXPECT_TRUE(fs::exists(root / p)) << "docs/map.md names `" << p << "`, which is not there";
}

TEST(DocsMap, EveryFolderOfTheThreeTreesHasARow) {
  const fs::path root = kst::test::source_dir();
  std::set<std::string> rows;
  static const std::regex row(R"(^\| `([^`]+)` \|)");
  std::ifstream in(root / "docs/map.md");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, row)) rows.insert(m[1].str());
  std::vector<std::string> folders = {"platform"};
  for (const char* top : {"core", "platform", "desktop"})
    for (const auto& entry : fs::directory_iterator(root / top))
      if (entry.is_directory()) folders.push_back(std::string(top) + "/" + entry.path().filename().string());
  ASSERT_GT(folders.size(), 40u);
  for (const auto& f : folders)
    EXPECT_TRUE(rows.contains(f)) << f << " has no row in docs/map.md's folder table (| `" << f << "` | ... |)";
}

}  // namespace
