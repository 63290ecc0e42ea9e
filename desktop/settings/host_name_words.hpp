#pragma once
// The device's display name when none is configured is made from the computer's host name: split at
// "-", "_" and every Unicode white-space character, empty pieces dropped, the first character of each
// piece upper-cased with the full Unicode mapping ("ß" becomes "SS"), the rest left as it is.

#include <string>
#include <string_view>
#include <vector>

namespace kst::desktop::settings {

// The words of a host name, in order. Bytes that are not UTF-8 become U+FFFD. Never fails.
std::vector<std::string> host_name_words(std::string_view host);

// The words joined with single blanks: "my_pc--office" gives "My Pc Office"; empty when there are none.
std::string host_name_title(std::string_view host);

}  // namespace kst::desktop::settings
