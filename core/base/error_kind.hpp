#pragma once
// The category of a failure as the front end sees it: the `kind` of its error record. The numeric
// value is the category number 0..5 that the core error reports.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kst {

enum class ErrorKind : std::uint8_t { kValidation, kNetwork, kServer, kPermission, kStorage, kInternal };

// "Validation" ... "Internal": the word log lines print.
std::string_view error_kind_debug(ErrorKind k);
// "validation" ... "internal": the JSON word of the error record.
std::string_view error_kind_word(ErrorKind k);
// The kind of a category number 0..5; nullopt for any other number.
std::optional<ErrorKind> error_kind_from_category(unsigned category);

// True for the kinds worth retrying by default (network and server).
inline bool error_kind_retryable(ErrorKind k) { return k == ErrorKind::kNetwork || k == ErrorKind::kServer; }

}  // namespace kst
