#include "core/dedupe/edit_distance.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace kst::dedupe {

std::size_t levenshtein_bounded(std::u32string_view a, std::u32string_view b, std::size_t bound) {
  // A shared prefix and suffix never change the distance.
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  if (a.size() > b.size()) std::swap(a, b);
  const std::size_t n = a.size(), m = b.size();
  if (m - n > bound) return bound + 1;
  if (n == 0) return m;

  // row[j] = distance of a[0..i) and b[0..j); cells outside the band hold `over`.
  const std::size_t over = bound + 1;
  std::vector<std::size_t> row(m + 1, over);
  for (std::size_t j = 0; j <= std::min(m, bound); ++j) row[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > bound ? i - bound : 1;
    const std::size_t hi = std::min(m, i + bound);
    // row[lo - 1] is about to be read as the diagonal; the cell left of the band is `over`
    // unless the band still touches column 0.
    std::size_t diag = row[lo - 1];
    row[lo - 1] = lo - 1 == 0 ? (i <= bound ? i : over) : over;
    std::size_t best = row[lo - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      const std::size_t up = row[j];
      std::size_t v = diag + (a[i - 1] == b[j - 1] ? 0 : 1);
      v = std::min(v, up + 1);
      v = std::min(v, row[j - 1] + 1);
      v = std::min(v, over);
      diag = up;
      row[j] = v;
      best = std::min(best, v);
    }
    if (hi < m) row[hi + 1] = over;
    if (best > bound) return over;
  }
  return std::min(row[m], over);
}

std::size_t levenshtein_plain(std::u32string_view a, std::u32string_view b) {
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({sub, prev[j] + 1, cur[j - 1] + 1});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace kst::dedupe
