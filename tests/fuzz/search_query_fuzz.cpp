// The history search's query and matching over arbitrary query and text (split where the first
// byte says): never crash, never leak, and an empty query matches every text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync/search_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = data[0] % (rest.size() + 1);
  const std::string needle = kst::sync::search_needle(rest.substr(0, cut));
  const std::string_view text = rest.substr(cut);
  (void)kst::sync::search_text_matches(text, needle);
  if (!kst::sync::search_text_matches(text, "")) std::abort();
  return 0;
}
