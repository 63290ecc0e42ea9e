#pragma once
// The canonical authenticated byte string: the label's bytes as they stand, then each byte-string
// field as a u64 little-endian length and its bytes, then each integer field as a u64
// little-endian value. An absent byte-string field is an empty one; an absent integer is 0. It is
// the associated data that binds a record's header fields to its ciphertext.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::crypto {

Bytes canonical_auth_bytes(std::string_view label, std::initializer_list<ByteView> fields,
                           std::initializer_list<std::uint64_t> integers);

}  // namespace kst::crypto
