#pragma once
// The JSON words of the failure category: "validation" ... "internal", in category order 0..5.

#include "core/base/error_kind.hpp"
#include "core/json/codec.hpp"

namespace kst {

inline json::EnumSpec kst_enum(const ErrorKind*) {
  return json::enumeration("ErrorKind", "validation", "network", "server", "permission", "storage", "internal");
}

}  // namespace kst
