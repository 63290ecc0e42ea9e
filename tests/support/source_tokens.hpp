#pragma once
// The tokens of a C++ source text, for the architecture checks that read the sources: identifiers,
// numbers, `::` and single punctuation, each with its line; every string or character literal
// becomes the token `""`, and comments and preprocessor lines are dropped.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kst::test {

struct SourceToken {
  std::string text;
  int line = 0;
};

bool source_ident_start(char c);
std::vector<SourceToken> source_tokens(std::string_view s);

// Hands every .cpp and .hpp file of core/, platform/ and desktop/ to `visit`, as its path from
// the source tree's root ("core/base/log.cpp") and its text; answers how many files it read.
std::size_t visit_product_sources(const std::function<void(const std::string& path, const std::string& text)>& visit);

// The lines sorted, one a line: a check's findings as its failure message shows them.
std::string sorted_report(std::vector<std::string> lines);

}  // namespace kst::test
