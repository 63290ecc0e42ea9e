#pragma once
// The short confirmation code of a device's public key: what a joining device shows beside its
// full device code, so that the device adding it can check the pasted key is the one on screen.
// The code and its normaliser live in core/crypto/short_code, which pairing shares; the check of a
// key typed by hand is pairing's candidate_device_key_decode.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/short_code.hpp"

namespace kst::vault {

using crypto::device_short_code;

}  // namespace kst::vault
