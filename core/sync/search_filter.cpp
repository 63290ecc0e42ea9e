#include "core/sync/search_filter.hpp"

#include <algorithm>
#include <string>

#include "core/base/ascii.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"
#include "core/sync/search_text.hpp"

namespace kst::sync {

namespace {

// One bit of 512 for the three bytes in the low 24 bits of `t`: a multiplicative hash's top nine.
void search_filter_set(SearchFilter& filter, std::uint32_t t) {
  const std::uint32_t bit = (t * 0x9E3779B1u) >> 23;
  filter.bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
}

bool search_filter_ascii(std::string_view s) {
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// The trigrams of `text`, each byte passed through `fold` first; the last three bytes are kept in
// one word as the text is read.
template <class Fold>
void search_filter_add_folded(SearchFilter& filter, std::string_view text, Fold fold) {
  if (text.size() < 3) return;
  std::uint32_t t = (std::uint32_t{fold(text[0])} << 8) | fold(text[1]);
  for (std::size_t i = 2; i < text.size(); ++i) {
    t = ((t << 8) | fold(text[i])) & 0xFFFFFFu;
    search_filter_set(filter, t);
  }
}

// A text already in the form the needle is compared with.
void search_filter_add_lowered(SearchFilter& filter, std::string_view lowered) {
  search_filter_add_folded(filter, lowered, [](char c) { return static_cast<unsigned char>(c); });
}

}  // namespace

void search_filter_add(SearchFilter& filter, std::string_view text) {
  if (text.size() > kSearchFilterTextMax) {
    filter.bits.fill(~std::uint64_t{0});
    return;
  }
  if (text.size() < 3) return;
  // ASCII, most texts, lower-cases byte by byte: folded as it is read, in one pass that also
  // notes whether any byte was not ASCII; such a text is summarised again from its lowered copy.
  const SearchFilter before = filter;
  unsigned char any = 0;
  search_filter_add_folded(filter, text, [&any](char c) {
    any |= static_cast<unsigned char>(c);
    return static_cast<unsigned char>(ascii_lower(c));
  });
  if (any < 0x80) return;
  filter = before;
  search_filter_add_lowered(filter, search_lower(text));
}

std::optional<SearchFilter> search_filter_of_needle(std::string_view needle) {
  if (needle.size() < 3) return std::nullopt;
  SearchFilter f;
  search_filter_add_lowered(f, needle);
  return f;
}

SearchFilter search_filter_of_clip(std::string_view mime, std::string_view preview, ByteView payload) {
  SearchFilter f;
  const std::string_view bytes(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!format::clip_content_is_text(format::clip_content_kind(mime))) {
    search_filter_add(f, preview);
    return f;
  }
  // Well-formed text (or one too long to summarise) is the search's text as it is, with no copy.
  if (bytes.size() > kSearchFilterTextMax || search_filter_ascii(bytes) || utf8::valid(bytes))
    search_filter_add(f, bytes);
  else
    search_filter_add(f, utf8::lossy(bytes));
  // A text's preview is mostly its beginning, whose trigrams the text's already gave: an ASCII
  // preview that begins the text adds only those that reach into the "..." a cut text's ends with.
  std::string_view own = preview;
  if (search_filter_ascii(preview)) {
    constexpr std::string_view kCut = "...";
    const std::string_view head = preview.ends_with(kCut) ? preview.substr(0, preview.size() - kCut.size()) : preview;
    if (bytes.starts_with(head))
      own = head.size() == preview.size() ? std::string_view{}
                                          : preview.substr(std::max<std::size_t>(head.size(), 2) - 2);
  }
  search_filter_add(f, own);
  return f;
}

bool search_filter_may_hold(const SearchFilter& text, const SearchFilter& needle) {
  std::uint64_t missing = 0;
  for (std::size_t i = 0; i < text.bits.size(); ++i) missing |= needle.bits[i] & ~text.bits[i];
  return missing == 0;
}

}  // namespace kst::sync
