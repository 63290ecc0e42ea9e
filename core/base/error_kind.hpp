#pragma once
// The category words of failures shown to the pages, in their fixed order (0..5).

#include <cstdint>

namespace kst {

enum class ErrorKind : std::uint8_t { Validation, Network, Server, Permission, Storage, Internal };

}  // namespace kst
