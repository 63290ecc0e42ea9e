#include "core/format/file_name.hpp"

#include "core/base/utf8.hpp"

namespace kst::format {

Result<std::string> safe_file_name(std::string_view name) {
  if (name.empty()) return Error("file name is empty");
  if (name == "." || name == "..") return Error("file name \"" + std::string(name) + "\" is not a file");
  if (name.size() > kMaxFileNameBytes) return Error("file name is longer than 255 bytes");
  if (!utf8::valid(name)) return Error("file name is not valid UTF-8");
  for (std::size_t i = 0; i < name.size();) {
    const auto cp = utf8::next(name, i);
    if (*cp == '/' || *cp == '\\') return Error("file name contains a folder separator");
    if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return Error("file name contains a control character");
  }
  return std::string(name);
}

}  // namespace kst::format
