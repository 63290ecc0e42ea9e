#pragma once
// JSON form of kst::ErrorKind: the lower-case words "validation" ... "internal". Include this
// header wherever a record holds an ErrorKind field.

#include "core/base/error_kind.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst {

json::EnumSpec kst_enum(const ErrorKind*);

}  // namespace kst
