#pragma once
// The user's ignore patterns: clipboard content matching one is not captured. Patterns are RE2
// regular expressions (linear-time matching, so a hostile pattern cannot stall the capture).

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/result.hpp"

namespace kst::desktop::settings {

using CompiledPatterns = std::vector<std::unique_ptr<const re2::RE2>>;

// Compiles every pattern that is not blank, in order. The first that does not compile fails the
// call with "Invalid pattern \"<pattern>\": <reason>".
Result<CompiledPatterns> ignore_patterns_compile(const std::vector<std::string>& patterns);

// What the engine start uses: the whole list when every pattern compiles, otherwise every
// non-blank pattern that compiles, in order, the others left out without a word.
CompiledPatterns ignore_patterns_compile_lenient(const std::vector<std::string>& patterns);

// Each pattern trimmed of Unicode white space, blank ones dropped; order and duplicates kept.
std::vector<std::string> ignore_patterns_normalise(const std::vector<std::string>& patterns);

}  // namespace kst::desktop::settings
