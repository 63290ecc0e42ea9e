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

}  // namespace kst
