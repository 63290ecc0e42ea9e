// Clip file names, headers, bodies and payloads over arbitrary bytes: never crash, never leak.
#include <cstdint>

#include "core/format/clip_file.hpp"
#include "core/format/clip_payload.hpp"
#include "core/store/version_vector.hpp"

// The results are dropped and nothing is compared, so a finding can come only from a crash or a
// sanitizer report inside a call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kst::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kst::format::clip_file_name_parse(text);
  (void)kst::format::clip_name_binding_check(text, bytes);
  // Built on the first input and const from then on, so no input changes the ring for the next.
  static const kst::crypto::VaultKeyring ring = [] {
    kst::crypto::VaultKeyring r;
    r.history.push_back({1, kst::crypto::Key32{}});
    return r;
  }();
  (void)kst::format::clip_file_open(ring, bytes);
  (void)kst::format::clip_file_reseal(ring, bytes);
  (void)kst::format::file_payload_decode(bytes);
  (void)kst::format::files_payload_decode(bytes);
  (void)kst::store::version_vector_decode(text);
  (void)kst::format::mime_type_for_file_name(text);
  return 0;
}
