#pragma once
// Text that came from outside (a peer's name, a TXT record, a user agent, a file name) is passed
// through log_outside before it becomes part of a log line, so that it cannot start a new line or
// hide part of one: control characters become visible escapes ("\n", "\r", "\t", "\xNN",
// "\u{NN}" for C1 controls) and invalid UTF-8 becomes U+FFFD.

#include <string>
#include <string_view>

namespace kst {

std::string log_outside(std::string_view text);

}  // namespace kst
