#pragma once
// Text matching for the history search: full Unicode lower-casing (a final capital sigma becomes
// the final form; no case folding beyond lower-casing, so "ß" and "SS" stay apart), and a
// byte-exact substring test on the lower-cased forms.

#include <string>
#include <string_view>

namespace kst::sync {

// Full Unicode lower-case form; ill-formed bytes become U+FFFD.
std::string search_lower(std::string_view text);
// The query trimmed of Unicode white space at both ends, then lower-cased.
std::string search_needle(std::string_view query);
// Whether the lower-cased text holds the needle (already a `search_needle`).
bool search_text_matches(std::string_view text, std::string_view needle);
// A text clip's payload as the search compares it: read as UTF-8 with ill-formed sequences
// replaced (as the search reads an opened clip), then lower-cased.
std::string search_lower_clip_text(std::string_view payload);
// `search_text_matches` for a text already in that form: a plain substring test.
bool search_lowered_matches(std::string_view lowered, std::string_view needle);

}  // namespace kst::sync
