#pragma once
// Vault operations fail with core errors; `to_core` (core_error_of.hpp) turns a primitive's failure
// into the matching one.

#include "core/base/result.hpp"
#include "core/error/core_error.hpp"
#include "core/error/core_error_of.hpp"

namespace kst::vault {

// Whether `e` carries the core error `code`.
inline bool is_core_error(const Error& e, CoreErrorCode code) {
  const CoreError* ce = as_core_error(e);
  return ce != nullptr && ce->code == code;
}

}  // namespace kst::vault
