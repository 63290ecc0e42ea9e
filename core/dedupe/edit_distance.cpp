#include "core/dedupe/edit_distance.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace kst::dedupe {

namespace {

// A shared prefix and suffix never change the distance; the shorter text ends up first.
void edit_trim_shared(std::u32string_view& a, std::u32string_view& b) {
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  if (a.size() > b.size()) std::swap(a, b);
}

}  // namespace

namespace {

constexpr std::size_t kWordBits = 64;

// One 64-row block advanced by one column: `pv`/`mv` are its vertical +1/-1 deltas, `eq` the rows
// whose character equals the column's, `hin` the horizontal delta entering at its top. Answers
// the horizontal delta leaving at the row of `out_bit`.
int myers_block_step(std::uint64_t& pv, std::uint64_t& mv, std::uint64_t eq, int hin, std::uint64_t out_bit) {
  const std::uint64_t hin_neg = hin < 0 ? 1 : 0;
  const std::uint64_t xv = eq | mv;
  eq |= hin_neg;
  const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
  std::uint64_t ph = mv | ~(xh | pv);
  std::uint64_t mh = pv & xh;
  const int hout = (ph & out_bit) ? 1 : ((mh & out_bit) ? -1 : 0);
  ph <<= 1;
  mh <<= 1;
  mh |= hin_neg;
  ph |= hin > 0 ? 1 : 0;
  pv = mh | ~(xv | ph);
  mv = ph & xv;
  return hout;
}

// The characters of the pattern numbered densely; others answer none.
class MyersAlphabet {
 public:
  explicit MyersAlphabet(std::u32string_view pattern) {
    ascii_.fill(-1);
    for (char32_t c : pattern)
      if (index_of(c) < 0) {
        if (c < ascii_.size())
          ascii_[c] = count_;
        else
          other_.emplace(c, count_);
        ++count_;
      }
  }
  int index_of(char32_t c) const {
    if (c < ascii_.size()) return ascii_[c];
    auto it = other_.find(c);
    return it == other_.end() ? -1 : it->second;
  }
  int size() const { return count_; }

 private:
  std::array<int, 128> ascii_{};
  std::unordered_map<char32_t, int> other_;
  int count_ = 0;
};

}  // namespace

std::size_t levenshtein_myers(std::u32string_view a, std::u32string_view b, std::size_t bound) {
  edit_trim_shared(a, b);
  const std::size_t n = a.size(), m = b.size();
  const std::size_t over = bound + 1;
  if (m - n > bound) return over;
  if (n == 0) return m;

  // The shorter text runs down the rows, in blocks of 64; the longer one along the columns.
  const std::size_t blocks = (n + kWordBits - 1) / kWordBits;
  const MyersAlphabet alphabet(a);
  std::vector<std::uint64_t> peq(static_cast<std::size_t>(alphabet.size()) * blocks, 0);
  for (std::size_t i = 0; i < n; ++i)
    peq[static_cast<std::size_t>(alphabet.index_of(a[i])) * blocks + i / kWordBits] |= std::uint64_t{1}
                                                                                       << (i % kWordBits);
  const std::vector<std::uint64_t> no_match(blocks, 0);
  std::vector<std::uint64_t> pv(blocks, ~std::uint64_t{0}), mv(blocks, 0);
  // score[k]: the table's value at the block's last row (row n for the last block), this column.
  std::vector<std::int64_t> score(blocks);
  for (std::size_t k = 0; k < blocks; ++k) score[k] = static_cast<std::int64_t>(std::min(n, (k + 1) * kWordBits));
  const std::uint64_t top_bit = std::uint64_t{1} << (kWordBits - 1);
  const std::uint64_t last_bit = std::uint64_t{1} << ((n - 1) % kWordBits);
  const auto sn = static_cast<std::int64_t>(n), sm = static_cast<std::int64_t>(m);
  const auto sbound = static_cast<std::int64_t>(bound);

  // Only the blocks that meet the diagonal band |i - col| <= bound are stepped: a cell outside it
  // is over the bound. A block entering the band below starts from values that can only be too
  // high (each row one more than the row above), and the top block's rows leave the band for
  // good; neither can lower a cell within the bound, which stays exact.
  const auto rows_in = [&](std::size_t k) { return std::min(n, (k + 1) * kWordBits) - k * kWordBits; };
  std::size_t first = 0, active = 1;
  while (active < blocks && active * kWordBits + 1 <= bound) ++active;
  for (std::size_t j = 0; j < m; ++j) {
    const std::size_t col = j + 1;
    while (active < blocks && active * kWordBits + 1 <= col + bound) {
      pv[active] = ~std::uint64_t{0};
      mv[active] = 0;
      score[active] = score[active - 1] + static_cast<std::int64_t>(rows_in(active));
      ++active;
    }
    const int sym = alphabet.index_of(b[j]);
    const std::uint64_t* eq = sym < 0 ? no_match.data() : &peq[static_cast<std::size_t>(sym) * blocks];
    int h = 1;  // the first row counts up by one per column
    for (std::size_t k = first; k < active; ++k) {
      h = myers_block_step(pv[k], mv[k], eq[k], h, k + 1 == blocks ? last_bit : top_bit);
      score[k] += h;
    }
    while (first + 1 < active && (first + 1) * kWordBits + bound < col + 1) ++first;
    // Every path to the corner crosses this column at some row i and then needs at least
    // |(n - i) - (m - col)| more edits; inside a block a row is at least its bottom value less the
    // rows between. Checked every 32 columns: the answer is exact either way.
    if ((j & 31) != 31) continue;
    const auto scol = static_cast<std::int64_t>(col);
    const std::int64_t t = sn - (sm - scol);  // the row from which the corner lies on a diagonal
    std::int64_t lower = scol + (t > 0 ? t : -t);
    for (std::size_t k = first; k < active && lower > sbound; ++k) {
      const auto lo = static_cast<std::int64_t>(k * kWordBits) + 1;
      const auto hi = std::min<std::int64_t>(sn, static_cast<std::int64_t>((k + 1) * kWordBits));
      const std::int64_t extra = lo <= t ? t - hi : 2 * lo - hi - t;
      lower = std::min(lower, std::max<std::int64_t>(0, score[k] + extra));
    }
    if (lower > sbound) return over;
  }
  const auto d = static_cast<std::size_t>(score[blocks - 1]);
  return std::min(d, over);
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
