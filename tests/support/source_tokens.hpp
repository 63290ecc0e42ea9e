#pragma once
// The tokens of a C++ source text, for the architecture checks that read the sources: identifiers,
// numbers, `::` and single punctuation, each with its line; every string or character literal
// becomes the token `""`, and comments and preprocessor lines are dropped.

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

}  // namespace kst::test
