// A service's `needs()` names every service its start finds with `need<…>`: the list orders the
// starts by the declarations alone, so an ask left undeclared could start before what it asks for.

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/source_tokens.hpp"

namespace {

TEST(ServiceNeeds, EveryServiceDeclaresWhatItsStartAsksFor) {
  // "foo_service" -> the names its .cpp asks for, and the text of its .hpp's needs() body.
  std::map<std::string, std::set<std::string>> asked;
  std::map<std::string, std::string> declared;
  const std::regex ask(R"re(need<[^>]+>\((?:[^,()]|\(\))+,\s*"([A-Za-z_-]+)"\))re");
  const std::regex needs_line(R"re(needs\(\) const override \{\s*return ([^;]*);\s*\})re");
  const std::size_t read = kst::test::visit_product_sources([&](const std::string& path, const std::string& text) {
    const std::string stem = path.substr(0, path.rfind('.'));
    if (path.ends_with(".cpp"))
      for (auto it = std::sregex_iterator(text.begin(), text.end(), ask); it != std::sregex_iterator(); ++it)
        asked[stem].insert((*it)[1].str());
    std::smatch m;
    if (path.ends_with(".hpp") && std::regex_search(text, m, needs_line)) declared[stem] = m[1].str();
  });
  ASSERT_GT(read, 100u);
  ASSERT_FALSE(asked.empty());  // the pattern still finds the asks
  std::vector<std::string> undeclared;
  for (const auto& [stem, names] : asked)
    for (const auto& name : names)
      if (declared[stem].find('"' + name + '"') == std::string::npos) undeclared.push_back(stem + " asks for " + name);
  EXPECT_TRUE(undeclared.empty()) << kst::test::sorted_report(undeclared);
}

}  // namespace
