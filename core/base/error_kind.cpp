#include "core/base/error_kind.hpp"

namespace kst {

std::string_view error_kind_debug(ErrorKind k) {
  switch (k) {
    case ErrorKind::Validation:
      return "Validation";
    case ErrorKind::Network:
      return "Network";
    case ErrorKind::Server:
      return "Server";
    case ErrorKind::Permission:
      return "Permission";
    case ErrorKind::Storage:
      return "Storage";
    case ErrorKind::Internal:
      return "Internal";
  }
  return "Internal";
}

std::string_view error_kind_word(ErrorKind k) {
  switch (k) {
    case ErrorKind::Validation:
      return "validation";
    case ErrorKind::Network:
      return "network";
    case ErrorKind::Server:
      return "server";
    case ErrorKind::Permission:
      return "permission";
    case ErrorKind::Storage:
      return "storage";
    case ErrorKind::Internal:
      return "internal";
  }
  return "internal";
}

std::optional<ErrorKind> error_kind_from_category(unsigned category) {
  if (category > 5) return std::nullopt;
  return static_cast<ErrorKind>(category);
}

}  // namespace kst
