#include "core/base/error_kind.hpp"

namespace kst {

std::string_view error_kind_debug(ErrorKind k) {
  switch (k) {
    case ErrorKind::kValidation:
      return "Validation";
    case ErrorKind::kNetwork:
      return "Network";
    case ErrorKind::kServer:
      return "Server";
    case ErrorKind::kPermission:
      return "Permission";
    case ErrorKind::kStorage:
      return "Storage";
    case ErrorKind::kInternal:
      return "Internal";
  }
  return "Internal";
}

std::string_view error_kind_word(ErrorKind k) {
  switch (k) {
    case ErrorKind::kValidation:
      return "validation";
    case ErrorKind::kNetwork:
      return "network";
    case ErrorKind::kServer:
      return "server";
    case ErrorKind::kPermission:
      return "permission";
    case ErrorKind::kStorage:
      return "storage";
    case ErrorKind::kInternal:
      return "internal";
  }
  return "internal";
}

std::optional<ErrorKind> error_kind_from_category(unsigned category) {
  if (category > 5) return std::nullopt;
  return static_cast<ErrorKind>(category);
}

}  // namespace kst
