// The PROPFIND reader over arbitrary bytes, whole and in two pieces cut where the first byte says:
// never crash, never leak, and the cut never changes the names read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/storage/propfind_listing.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = kst::storage::propfind_member_names(body, 64);
  kst::storage::PropfindNameReader reader(64);
  const std::size_t cut = body.empty() ? 0 : data[0] % (body.size() + 1);
  if (reader.feed(body.substr(0, cut))) (void)reader.feed(body.substr(cut));
  const auto pieces = reader.finish();
  if (whole.ok() != pieces.ok()) std::abort();
  if (whole.ok() && *whole != *pieces) std::abort();
  for (const auto& n : whole.ok() ? *whole : std::vector<std::string>{}) (void)kst::storage::href_last_segment(n);
  return 0;
}
