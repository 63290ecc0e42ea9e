#include "desktop/settings/ignore_patterns.hpp"

#include "desktop/settings/settings_helpers.hpp"

namespace kst::desktop::settings {

Result<CompiledPatterns> ignore_patterns_compile(const std::vector<std::string>& patterns) {
  CompiledPatterns out;
  for (const std::string& p : patterns) {
    if (trim_unicode_space(p).empty()) continue;
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_unique<const re2::RE2>(p, opts);
    if (!re->ok()) return Error("Invalid pattern \"" + p + "\": " + re->error());
    out.push_back(std::move(re));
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
