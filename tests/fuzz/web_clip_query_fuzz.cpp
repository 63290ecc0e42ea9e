// The clip routes' readers of outside input: the query string and its page size and file index,
// the clip path, one byte range, an upload's MIME type and file name and the download name. None
// may crash; a range that is met lies inside the content.
#include <cstdint>
#include <cstdlib>

#include "core/base/utf8.hpp"
#include "core/web/web_clip_api.hpp"
#include "core/web/web_content.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kst::web::WebQuery q = kst::web::web_query_parse(text);
  for (const auto& [name, value] : q)
    if (!kst::utf8::valid(name) || !kst::utf8::valid(value)) std::abort();
  const std::uint64_t limit = kst::web::web_limit_param(kst::web::web_query_get(q, "limit"));
  if (limit < 1 || limit > 100) std::abort();
  (void)kst::web::web_decimal(text);
  (void)kst::web::web_clip_subpath(text);
  const std::uint64_t content = size * 31 + 7;
  const auto r = kst::web::web_range_parse(text, content);
  if (r.kind == kst::web::ByteRange::Kind::kRange && (r.first > r.last || r.last >= content)) std::abort();
  (void)kst::web::web_upload_mime(text);
  const std::string name = kst::web::web_upload_file_name(text);
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) std::abort();
  const std::string disposition = kst::web::web_content_disposition(false, std::string(text));
  for (unsigned char c : disposition)
    if (c < 0x20 || c == 0x7f) std::abort();
  return 0;
}
