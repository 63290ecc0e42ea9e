#pragma once
// The category of a failure as the front end sees it: the `kind` of its error record. The numeric
// value is the category number 0..5 that the core error reports.

#include <cstdint>
#include <string_view>

namespace kst {

enum class ErrorKind : std::uint8_t { kValidation, kNetwork, kServer, kPermission, kStorage, kInternal };

// "Validation" ... "Internal": the word log lines print.
std::string_view error_kind_debug(ErrorKind k);

// True for the kinds worth retrying by default (network and server).
inline bool error_kind_retryable(ErrorKind k) { return k == ErrorKind::kNetwork || k == ErrorKind::kServer; }

}  // namespace kst
