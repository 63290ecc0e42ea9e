#pragma once
// Vault operations fail with core errors; the primitives below them report their own kinds. This
// turns a primitive's failure into the matching core error and leaves every other error alone.

#include "core/base/result.hpp"
#include "core/format/core_error.hpp"

namespace kst::vault {

Error to_core_error(Error e);

template <class T>
Result<T> to_core(Result<T> r) {
  if (r) return r;
  return to_core_error(std::move(r).error());
}
inline Status to_core(Status s) {
  if (s) return s;
  return to_core_error(std::move(s).error());
}

// Whether `e` carries the core error `code`.
inline bool is_core_error(const Error& e, CoreErrorCode code) {
  const CoreError* ce = as_core_error(e);
  return ce != nullptr && ce->code == code;
}

}  // namespace kst::vault
