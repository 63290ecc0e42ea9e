#include "core/json/error.hpp"

#include <fmt/format.h>

namespace kst::json {

std::string DecodeError::display() const {
  if (!has_position()) return text;
  return fmt::format("{} at line {} column {}", text, line, column);
}

Error decode_error(DecodeError e) {
  std::string message = e.display();
  return Error::of(std::move(e), std::move(message));
}

}  // namespace kst::json
