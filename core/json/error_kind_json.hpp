#pragma once
// JSON form of kst::ErrorKind: the lower-case words "validation" ... "internal". Include this
// header wherever a record holds an ErrorKind field.

#include "core/base/error_kind.hpp"
#include "core/json/codec.hpp"

namespace kst {

inline json::EnumSpec kst_enum(const ErrorKind*) {
  return json::enumeration("ErrorKind", "validation", "network", "server", "permission", "storage", "internal");
}

}  // namespace kst
