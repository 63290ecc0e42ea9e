// Base64 and hex decoders over arbitrary text: never crash, and what decodes re-encodes to the input.
#include <cstdint>
#include <cstdlib>

#include "core/base/encoding.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = kst::base64_decode(text); r.ok() && kst::base64_encode(*r) != text) std::abort();
  if (auto r = kst::base64url_decode(text); r.ok() && kst::base64url_encode(*r) != text) std::abort();
  (void)kst::hex_decode(text);
  return 0;
}
