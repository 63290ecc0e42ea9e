#pragma once
// Edit distance over characters (Unicode scalar values) with unit costs for insertion, deletion
// and substitution.

#include <cstddef>
#include <string_view>

namespace kst::dedupe {

// The distance when it is at most `bound`, else `bound + 1`. Only a band of 2 * bound + 1
// diagonals is filled, and the walk stops once every cell of a row exceeds the bound, so a pair
// that cannot reach a similarity threshold costs little.
std::size_t levenshtein_bounded(std::u32string_view a, std::u32string_view b, std::size_t bound);

// The same answer as `levenshtein_bounded`, bit-parallel: each column of the table is computed
// 64 rows at a time as vertical deltas (Myers' algorithm in Hyyrö's form for several words), and
// the walk stops once a lower bound on the distance passes `bound`. This is what the duplicate
// finder runs; the banded form stays as its check.
std::size_t levenshtein_myers(std::u32string_view a, std::u32string_view b, std::size_t bound);

// The full dynamic programme, row by row: the reference the bounded form is checked against.
std::size_t levenshtein_plain(std::u32string_view a, std::u32string_view b);

}  // namespace kst::dedupe
