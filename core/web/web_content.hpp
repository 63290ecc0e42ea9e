#pragma once
// How a clip's bytes go to a browser: the Content-Type it is served as (only a few types may show
// inline; everything else arrives as an attachment of "application/octet-stream"), the
// Content-Disposition with a cleaned file name, one byte range, and the two rules an upload's
// headers go through (the MIME type and the file name).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/web/web_http.hpp"

namespace kst::web {

inline constexpr std::uint64_t kWebInMemoryBody = 1048576;
inline constexpr std::size_t kWebStreamChunk = 65536;
inline constexpr std::size_t kWebDispositionNameBytes = 255;
inline constexpr std::size_t kWebUploadNameBytes = 200;

struct WebContentType {
  std::string value;
  bool inline_ok = false;
  friend bool operator==(const WebContentType&, const WebContentType&) = default;
};
WebContentType web_content_type(std::string_view mime, bool inline_wanted);

// Control characters, quotes, "/", ";" and "\" become "_"; trimmed of white space, then of dots;
// at most 255 bytes of whole characters; "clip" when nothing is left.
std::string web_file_name_clean(std::string_view name);
std::string web_content_disposition(bool inline_ok, const std::optional<std::string>& name);

struct ByteRange {
  enum class Kind : std::uint8_t { kWhole, kRange, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
// One "bytes=A-B" range over `size` bytes; several ranges or anything malformed serve the whole.
ByteRange web_range_parse(const std::optional<std::string_view>& header, std::uint64_t size);
std::string web_unsatisfied_range_value(std::uint64_t size);

struct WebContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t size = 0;
};
// Content-Length, Content-Disposition, Accept-Ranges when asked, Content-Range when given; a value
// with a control byte is left out.
void web_content_headers(WebAnswer& answer, std::string_view disposition, std::uint64_t length, bool accept_ranges,
                         const std::optional<WebContentRange>& range);

// "type/subtype" in lower case when both are RFC 6838 restricted names; else
// "application/octet-stream".
std::string web_upload_mime(const std::optional<std::string_view>& content_type);
// The form-decoded "x-kst-filename" made into one safe file name; "upload.bin" when absent or blank.
std::string web_upload_file_name(const std::optional<std::string_view>& header);

}  // namespace kst::web
