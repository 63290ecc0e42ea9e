#pragma once
// Fixed-size keys. Operations take keys as fixed-extent views, so a key of another length cannot
// be passed; keys they return wipe themselves when released.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/secret.hpp"

namespace kst::crypto {

inline constexpr std::size_t kKeySize = 32;

using Key32 = SecretArray<kKeySize>;
using KeyView = std::span<const std::uint8_t, kKeySize>;

inline KeyView key_view(const Key32& key) { return KeyView(key.bytes); }

// A 32-byte digest, public value or tag.
using Bytes32 = std::array<std::uint8_t, 32>;

}  // namespace kst::crypto
