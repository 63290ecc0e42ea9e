#include "desktop/settings/ignore_patterns.hpp"

#include "desktop/settings/unicode_space.hpp"

namespace kst::desktop::settings {

namespace {

// The one way a pattern is compiled, for the settings commands and the engine alike: the text
// as the user wrote it (untrimmed), RE2's own syntax, no logging of failures.
std::unique_ptr<const re2::RE2> ignore_pattern_build(const std::string& pattern) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  return std::make_unique<const re2::RE2>(pattern, opts);
}

bool ignore_pattern_blank(const std::string& pattern) { return trim_unicode_space(pattern).empty(); }

}  // namespace

Result<CompiledPatterns> ignore_patterns_compile(const std::vector<std::string>& patterns) {
  CompiledPatterns out;
  out.reserve(patterns.size());
  for (const std::string& p : patterns) {
    if (ignore_pattern_blank(p)) continue;
    auto re = ignore_pattern_build(p);
    if (!re->ok()) return Error("Invalid pattern \"" + p + "\": " + re->error());
    out.push_back(std::move(re));
  }
  return out;
}

CompiledPatterns ignore_patterns_compile_lenient(const std::vector<std::string>& patterns) {
  if (auto strict = ignore_patterns_compile(patterns)) return std::move(strict).value();
  CompiledPatterns out;
  for (const std::string& p : patterns) {
    if (ignore_pattern_blank(p)) continue;
    auto re = ignore_pattern_build(p);
    if (re->ok()) out.push_back(std::move(re));
  }
  return out;
}

std::vector<std::string> ignore_patterns_normalise(const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  for (const std::string& p : patterns) {
    std::string_view t = trim_unicode_space(p);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace kst::desktop::settings
