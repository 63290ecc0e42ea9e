/*
 * Builds the report from one settings snapshot, the engine probe and the recent problems, then
 * scrubs the finished text as a whole.
 */
#include "desktop/app/support_report.hpp"

#include <fmt/format.h>

#include "desktop/diagnostics/report_scrub.hpp"

namespace kst::desktop::app {

std::string ProgramSupportReport::support_report_text() {
  const auto config = settings_->snapshot();
  std::string text = fmt::format("Kestralon {}\nplatform: linux\nsync mode: {}\nsync engine: {}\n", KST_VERSION,
                                 config->sync_mode, engine_running_ && engine_running_() ? "running" : "not running");
  const auto problems = problems_->entries();
  text += fmt::format("recent problems: {}\n", problems.size());
  for (const auto& p : problems) text += fmt::format("  {} {}: {}\n", p.at_ms, p.context, p.message);
  // Scrubbing comes last so that it also covers the problem messages, with terms collected from
  // the snapshot used above.
  return diagnostics::report_scrub_text(diagnostics::report_scrub_terms_collect(*config, home_), text);
}

}  // namespace kst::desktop::app
