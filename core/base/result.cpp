/*
 * Joins the contexts, outermost first, and the root message with colons.
 */
#include "core/base/result.hpp"

namespace kst {

std::string Error::to_string() const {
  std::string out;
  for (const auto& c : contexts_) {
    out += c;
    out += ": ";
  }
  out += message_;
  return out;
}

}  // namespace kst
