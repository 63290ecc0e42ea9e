#pragma once
// What the sync loop's files share of their error lines: an error's text and kind for the log and
// the status, and the words for a clip the commit declined.

#include <string>

#include "core/base/error_kind.hpp"
#include "core/base/result.hpp"
#include "core/sync/clip_commit.hpp"

namespace kst::desktop::sync {

// A core error as its own words, any other by its chain.
std::string loop_error_text(const Error& e);
ErrorKind loop_error_kind(const Error& e);
// A declined clip's reason as the debug lines and the web capture's answer spell it.
std::string skip_debug_text(const kst::sync::ClipSkipReason& r);
std::string too_large_text(const kst::sync::ClipSkipReason& r);

}  // namespace kst::desktop::sync
