#pragma once
// Strict base64 and lowercase hex. Decoders refuse anything but the one canonical spelling, so a
// value has exactly one text form and cannot be smuggled past a comparison in another.

#include <string>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

// Standard alphabet with "=" padding.
std::string base64_encode(ByteView data);
Result<Bytes> base64_decode(std::string_view text);

// URL-safe alphabet ("-", "_") without padding.
std::string base64url_encode(ByteView data);
Result<Bytes> base64url_decode(std::string_view text);

// Lowercase hex. The decoder takes upper or lower case digits unless `lower_only` is set.
std::string hex_encode(ByteView data);
Result<Bytes> hex_decode(std::string_view text, bool lower_only = false);

// Percent-encoding for mailto links: ASCII letters, digits and "-._~" stay, and so does the first
// byte of `extra` when given (an address keeps its "@"); every other byte becomes "%XX".
std::string url_percent_encode(std::string_view text, std::string_view extra = {});

}  // namespace kst
