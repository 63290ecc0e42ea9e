#pragma once
// Pairing log lines: "pair[<label>] <role> <event> key=value...". A failure is named only by its
// category (the core error's variant name), never by its text, and no code, key or tag is ever
// part of a line.

#include <fmt/format.h>

#include <string_view>

#include "core/base/log.hpp"
#include "core/base/result.hpp"

namespace kst::pairing {

// The variant name for the twenty variants pairing tells apart ("Io", "PairingBurned", ...),
// "Other" for every other failure.
std::string_view pair_error_category(const Error& err);

template <class... A>
void pair_log(fmt::format_string<A...> f, A&&... a) {
  log_at(LogLevel::kInfo, "pair", fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kst::pairing
