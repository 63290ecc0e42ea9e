#include "desktop/diagnostics/report_scrub.hpp"

#include <algorithm>

namespace kst::desktop::diagnostics {
namespace {

void scrub_replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::string::npos) {
    text.replace(pos, what.size(), with);
    pos += with.size();
  }
}

}  // namespace

std::vector<std::string> report_scrub_terms_collect(const settings::AppConfig& config,
                                                    const std::optional<std::filesystem::path>& home,
                                                    const std::optional<std::string>& user_name) {
  std::vector<std::string> terms;
  const auto add = [&](std::string_view w) {
    if (w.size() >= 3) terms.emplace_back(w);
  };
  if (home) add(home->string());
  if (user_name) add(*user_name);
  add(config.device_name);
  for (const auto& d : config.trusted_devices) add(d.name);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::string report_scrub_text(std::string_view text, const std::vector<std::string>& terms,
                              const std::optional<std::filesystem::path>& home) {
  std::string out(text);
  if (home && !home->empty()) scrub_replace_all(out, home->string(), kScrubbedHome);
  std::vector<std::string> by_length(terms);
  std::sort(by_length.begin(), by_length.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const auto& t : by_length)
    if (!home || t != home->string()) scrub_replace_all(out, t, kScrubbedWord);
  return out;
}

}  // namespace kst::desktop::diagnostics
