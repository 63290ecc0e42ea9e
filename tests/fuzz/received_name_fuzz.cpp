// The name a received file is saved under, over arbitrary bytes: never crash, and a name that
// passes is a single safe component that passes again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/sync/received_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto safe = kst::sync::clip_safe_file_name(name);
  if (!safe) return 0;
  if (safe->empty() || *safe == "." || *safe == ".." || safe->find('/') != std::string::npos ||
      safe->find('\\') != std::string::npos || safe->size() > 255)
    std::abort();
  if (kst::sync::clip_safe_file_name(*safe) != safe) std::abort();
  return 0;
}
