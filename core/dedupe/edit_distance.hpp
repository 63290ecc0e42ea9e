#pragma once
// Edit distance over characters (Unicode scalar values) with unit costs for insertion, deletion
// and substitution.

#include <cstddef>
#include <string_view>

namespace kst::dedupe {

// The distance when it is at most `bound`, else `bound + 1`, bit-parallel: each column of the
// table is computed 64 rows at a time as vertical deltas (Myers' algorithm in Hyyrö's form for
// several words), and the walk stops once a lower bound on the distance passes `bound`, so a pair
// that cannot reach a similarity threshold costs little. This is what the duplicate finder runs.
std::size_t levenshtein_myers(std::u32string_view a, std::u32string_view b, std::size_t bound);

// The full dynamic programme, row by row: the finder's plain mode, and the reference the
// bit-parallel form is checked against.
std::size_t levenshtein_plain(std::u32string_view a, std::u32string_view b);

}  // namespace kst::dedupe
