#include "core/json/parse.hpp"

#include "core/json/error.hpp"
#include "core/json/reader.hpp"

namespace kst::json {

Result<Value> parse(std::string_view bytes) {
  detail::Reader r(bytes);
  Value v;
  if (!r.any(&v)) return decode_error(r.take_error());
  if (r.skip_ws() >= 0) {
    r.fail_peek(detail::text::kTrailingCharacters);
    return decode_error(r.take_error());
  }
  return v;
}

}  // namespace kst::json
