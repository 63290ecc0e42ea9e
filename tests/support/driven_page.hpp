#pragma once
// The page of a program that tests/integration/lan_driven_device.py drives (a WebKitWebDriver of
// its own beside it, both inside a network namespace), reached through the script's folder.

#include <filesystem>
#include <string>

namespace kst::test {

// `call` (a JavaScript expression giving a promise) run in that page: the promise's value as JSON,
// "error: ..." from the page or the driver, or "no answer" after 30 s.
std::string driven_page_call(const std::filesystem::path& folder, const std::string& call);

}  // namespace kst::test
