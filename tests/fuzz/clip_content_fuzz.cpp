// What other programs put on the clipboard: PNG images, URI lists and the file managers' lists.
// Never crash; what decodes keeps its invariants and round-trips.
#include <cstdint>
#include <cstdlib>

#include "core/clip/file_list.hpp"
#include "core/clip/png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kst::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto image = kst::clip::png_decode_rgba(bytes)) {
    if (image->pixels.size() != std::size_t{image->width} * image->height * 4) std::abort();
    auto again = kst::clip::png_encode(*image);
    if (!again || kst::clip::png_decode_rgba(*again).value() != *image) std::abort();
  }
  for (const auto& paths : {kst::clip::uri_list_decode(text, "host"), kst::clip::gnome_copied_files_decode(text, "")}) {
    for (const auto& p : paths)
      if (!kst::clip::file_path_is_absolute(p)) std::abort();
    if (kst::clip::uri_list_decode(kst::clip::uri_list_encode(paths), "") != paths) std::abort();
  }
  return 0;
}
