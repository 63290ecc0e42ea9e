/*
 * Splits C++ text into tokens in one forward pass and walks the source tree to supply such text to
 * a check. The scanner keeps an index, a line counter and a flag for the start of a line; each
 * branch moves the index past what it recognised and restarts the loop, so the order of the tests
 * decides what a character means. Files arrive in whatever order the directory walk gives, and the
 * report helper sorts findings to make messages repeatable.
 */
#include "tests/support/source_tokens.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

bool source_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
namespace {

bool source_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

std::vector<SourceToken> source_tokens(std::string_view s) {
  std::vector<SourceToken> out;
  int line = 1;
  bool line_start = true;  // only blanks since the last newline
  std::size_t i = 0;
  const std::size_t n = s.size();
  // Leaves i one past the closing quote, or past n when the literal is unterminated, so later
  // reads must test i < n first. A backslash skips the next character, which keeps an escaped
  // quote from ending the literal.
  auto skip_quoted = [&](char quote) {  // at the opening quote
    ++i;
    while (i < n && s[i] != quote) {
      if (s[i] == '\\' && i + 1 < n) ++i;
      if (s[i] == '\n') ++line;
      ++i;
    }
    ++i;
  };
  while (i < n) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      line_start = true;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '#' && line_start) {  // a preprocessor line, with its continuations
      while (i < n && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < n && s[i + 1] == '\n') {
          ++line;
          ++i;
        }
        ++i;
      }
      // The newline is not consumed here: the main loop counts it and sets line_start again.
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(s[i] == '*' && s[i + 1] == '/')) {
        if (s[i] == '\n') ++line;
        ++i;
      }
      i += 2;
      continue;
    }
    if (source_ident_start(c)) {
      const std::size_t start = i;
      while (i < n && source_ident_char(s[i])) ++i;
      const std::string_view word = s.substr(start, i - start);
      if (i < n && s[i] == '"' && !word.empty() && word.back() == 'R' &&
          (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR")) {
        // A raw string: R"delim( ... )delim"
        const std::size_t open = s.find('(', i);
        // For R"x(a)x" the delimiter is x and the text sought is )x", so quotes and backslashes
        // inside the body have no effect.
        const std::string close = ")" + std::string(s.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t end = s.find(close, open);
        for (std::size_t k = i; k < std::min(end, n); ++k)
          if (s[k] == '\n') ++line;
        i = end == std::string_view::npos ? n : end + close.size();
        out.push_back({"\"\"", line});
        continue;
      }
      // Without this test L"a" would give two tokens, L and the literal.
      if (i < n && (s[i] == '"' || s[i] == '\'') && (word == "u8" || word == "u" || word == "U" || word == "L")) {
        const int at = line;
        skip_quoted(s[i]);
        out.push_back({"\"\"", at});
        continue;
      }
      out.push_back({std::string(word), line});
      continue;
    }
    // 1'000 stays one token; a quote left over would open a character literal and swallow the code
    // after it. A sign ends the number, so 1e-3 gives 1e, - and 3.
    if (std::isdigit(static_cast<unsigned char>(c))) {  // digit separators are part of the number
      const std::size_t start = i;
      while (i < n && (source_ident_char(s[i]) || s[i] == '.' || s[i] == '\'')) ++i;
      out.push_back({std::string(s.substr(start, i - start)), line});
      continue;
    }
    if (c == '"' || c == '\'') {
      const int at = line;
      skip_quoted(c);
      out.push_back({"\"\"", at});
      continue;
    }
    if (c == ':' && i + 1 < n && s[i + 1] == ':') {
      out.push_back({"::", line});
      i += 2;
      continue;
    }
    out.push_back({std::string(1, c), line});
    ++i;
  }
  return out;
}

std::size_t visit_product_sources(const std::function<void(const std::string& path, const std::string& text)>& visit) {
  namespace fs = std::filesystem;
  const fs::path root = source_dir();
  std::size_t files = 0;
  for (const char* tree : {"core", "platform", "desktop"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / tree)) {
      const auto ext = entry.path().extension();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
      ++files;
      visit(fs::relative(entry.path(), root).generic_string(), read_file(entry.path()));
    }
  }
  return files;
}

// Equal lines are all kept, and an empty list gives an empty string.
std::string sorted_report(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string report;
  for (const auto& l : lines) report += l + "\n";
  return report;
}

}  // namespace kst::test
