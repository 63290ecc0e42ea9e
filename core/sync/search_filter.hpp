#pragma once
// A small summary of what a text can match, so a search passes over most clips without opening
// them: the byte trigrams of the text's lower-cased form (`search_lower`), each setting one of 512
// bits. A needle of three bytes or more can be in a text only if every one of its trigrams' bits
// is set in the text's filter; the filter answers "maybe" or "no", never "yes", so the search still
// matches every text it lets through. It lives in memory only, beside the entry it describes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::sync {

struct SearchFilter {
  std::array<std::uint64_t, 8> bits{};
  friend bool operator==(const SearchFilter&, const SearchFilter&) = default;
};

// Texts longer than this are not summarised: their filter holds every bit (a long text sets most
// of them anyway), which costs nothing to build and lets every needle through.
inline constexpr std::size_t kSearchFilterTextMax = std::size_t{16} << 10;

// Adds the trigrams of `text` as `search_text_matches` sees it (lower-cased here).
void search_filter_add(SearchFilter& filter, std::string_view text);
// The needle's own trigrams (a `search_needle`); none when it is shorter than three bytes, which
// no filter can rule out.
std::optional<SearchFilter> search_filter_of_needle(std::string_view needle);
// The filter of a clip in the history's list: its preview's trigrams, which the search matches
// when the clip does not open, and for a text clip ("text/..." types) the trigrams of its payload
// as the search reads it (ill-formed UTF-8 replaced).
SearchFilter search_filter_of_clip(std::string_view mime, std::string_view preview, ByteView payload);
// False only when no text this filter describes can hold a needle with these trigrams.
bool search_filter_may_hold(const SearchFilter& text, const SearchFilter& needle);

}  // namespace kst::sync
