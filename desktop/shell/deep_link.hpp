#pragma once
// Links of the program's own scheme, "kestralon://link?code=...&base=...": a web page hands a
// device-link code to the running program, which keeps it for the page, tells an open page and
// opens the main window at Settings. The program never links the account itself.

#include <optional>
#include <string_view>

#include "desktop/shell/shell_state.hpp"

namespace kst::desktop::shell {

// The code and base of a link, byte for byte as written (no percent-decoding); none for anything
// that is not one of our links or has no code. A base is kept only when it is an https address.
std::optional<DeepLink> deep_link_parse(std::string_view url);

// Handles one link: logs, keeps it as the pending link, emits "deep-link-code" and opens the main
// window at the Settings tab. A link that does not parse is logged and dropped.
void deep_link_handle(AppHandle& handle, ShellState& state, std::string_view url);

}  // namespace kst::desktop::shell
