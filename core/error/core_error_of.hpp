#pragma once
// Lower layers (crypto, JSON) fail with their own typed kinds; the engine's callers see CoreErrors.
// These helpers translate a failure into the core error it stands for, keeping its contexts.

#include "core/base/result.hpp"
#include "core/error/core_error.hpp"

namespace kst {

// The core error of a failure: its own CoreError, the variant of a crypto failure, Json for a JSON
// decode failure (with its position), and otherwise an Io failure of kind Other with the message.
CoreError core_error_of(const Error& err);

// The same failure as a kst::Error of kind CoreError, with the original contexts.
Error to_core_error(Error err);

template <class T>
Result<T> to_core(Result<T> r) {
  if (r.ok()) return r;
  return to_core_error(std::move(r).error());
}

}  // namespace kst
