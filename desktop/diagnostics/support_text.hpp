#pragma once
// The anonymous support report: fifteen status lines, each value from a closed vocabulary, that
// the user may e-mail or save; and the mailto link that carries it.

#include <string>
#include <string_view>

#include "desktop/diagnostics/support_facts.hpp"

namespace kst::desktop::diagnostics {

// Every line ends with a line feed, the last one too.
std::string support_report_text(const SupportFacts& facts, std::string_view version);

// "mailto:<address>?subject=…&body=…", the subject naming the version and the body leaving room for
// the user's words above the report.
std::string support_mail_link(std::string_view address, std::string_view version, std::string_view report_text);

}  // namespace kst::desktop::diagnostics
