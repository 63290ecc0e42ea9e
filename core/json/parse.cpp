#include "core/json/parse.hpp"

#include <set>

#include "core/json/describe.hpp"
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

namespace {

bool unique_members(detail::Reader& r) {
  const int c = r.skip_ws();
  if (c == '[') {
    if (!r.enter()) return false;
    r.eat();
    bool first = true;
    bool ok = true;
    for (;;) {
      const int k = r.next_element(first);
      if (k <= 0) {
        ok = k == 0;
        break;
      }
      if (!unique_members(r)) {
        ok = false;
        break;
      }
    }
    r.leave();
    return ok && r.end_seq();
  }
  if (c == '{') {
    if (!r.enter()) return false;
    r.eat();
    std::set<std::string, std::less<>> seen;
    bool first = true;
    bool ok = true;
    for (;;) {
      const int k = r.next_key(first);
      if (k <= 0) {
        ok = k == 0;
        break;
      }
      r.eat();
      std::string_view key;
      if (!r.string(key)) {
        ok = false;
        break;
      }
      if (!seen.emplace(key).second) {
        r.fail_custom(detail::duplicate_field(key));
        r.fix_position();
        ok = false;
        break;
      }
      if (!r.colon() || !unique_members(r)) {
        ok = false;
        break;
      }
    }
    r.leave();
    return ok && r.end_map();
  }
  return r.any(nullptr);
}

Status reader_end(detail::Reader& r) {
  if (r.skip_ws() >= 0) {
    r.fail_peek(detail::text::kTrailingCharacters);
    return decode_error(r.take_error());
  }
  return {};
}

}  // namespace

Result<std::vector<MemberText>> object_member_texts(std::string_view bytes) {
  detail::Reader r(bytes);
  if (r.skip_ws() != '{') {
    r.fail_peek("expected an object");
    return decode_error(r.take_error());
  }
  r.eat();
  std::vector<MemberText> out;
  bool first = true;
  for (;;) {
    const int k = r.next_key(first);
    if (k < 0) return decode_error(r.take_error());
    if (k == 0) break;
    r.eat();
    std::string_view key;
    if (!r.string(key)) return decode_error(r.take_error());
    MemberText m{std::string(key), {}};
    if (!r.colon()) return decode_error(r.take_error());
    r.skip_ws();
    const std::size_t from = r.index();
    if (!r.ignore_value()) return decode_error(r.take_error());
    m.value = bytes.substr(from, r.index() - from);
    out.push_back(std::move(m));
  }
  if (!r.end_map()) return decode_error(r.take_error());
  KST_TRY_STATUS(reader_end(r));
  return out;
}

Result<std::vector<std::string_view>> array_element_texts(std::string_view bytes) {
  detail::Reader r(bytes);
  if (r.skip_ws() != '[') {
    r.fail_peek("expected an array");
    return decode_error(r.take_error());
  }
  r.eat();
  std::vector<std::string_view> out;
  bool first = true;
  for (;;) {
    const int e = r.next_element(first);
    if (e < 0) return decode_error(r.take_error());
    if (e == 0) break;
    const std::size_t from = r.index();
    if (!r.ignore_value()) return decode_error(r.take_error());
    out.push_back(bytes.substr(from, r.index() - from));
  }
  if (!r.end_seq()) return decode_error(r.take_error());
  KST_TRY_STATUS(reader_end(r));
  return out;
}

Status refuse_repeated_members(std::string_view bytes) {
  detail::Reader r(bytes);
  if (!unique_members(r)) return decode_error(r.take_error());
  return reader_end(r);
}

}  // namespace kst::json
