#include "core/json/error_kind_json.hpp"

#include "core/json/codec.hpp"

namespace kst {

json::EnumSpec kst_enum(const ErrorKind*) {
  return json::enumeration("ErrorKind", "validation", "network", "server", "permission", "storage", "internal");
}

}  // namespace kst
