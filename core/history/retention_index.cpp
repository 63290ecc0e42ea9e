/*
 * Keeps several views of the same rows in step: a map by name, a time-ordered set of all rows,
 * four time-ordered sets that split the unpinned rows by kind, and the sum of all sizes. put and
 * erase change them through link and unlink, so the views agree after each call. The add_
 * functions only read the views and collect names into the caller's set, where a name picked by
 * several rules appears once.
 */
#include "core/history/retention_index.hpp"

#include <limits>

namespace kst::history {

void RetentionIndex::clear() {
  rows_.clear();
  all_.clear();
  for (auto& s : unpinned_) s.clear();
  total_size_ = 0;
}

void RetentionIndex::link(const std::string& name, const RowFacts& f) {
  all_.insert({f.ts, name});
  if (!f.pinned) unpinned_[kind_of(f)].insert({f.ts, name});
  total_size_ += f.size;
}

void RetentionIndex::unlink(const std::string& name, const RowFacts& f) {
  all_.erase({f.ts, name});
  if (!f.pinned) unpinned_[kind_of(f)].erase({f.ts, name});
  total_size_ -= f.size;
}

void RetentionIndex::put(const std::string& name, const RowFacts& facts) {
  auto [it, inserted] = rows_.try_emplace(name, facts);
  if (!inserted) {
    // The old facts locate the set entries and the share of the total to take out, so this must
    // run before they are overwritten.
    unlink(name, it->second);
    it->second = facts;
  }
  link(name, facts);
}

void RetentionIndex::erase(std::string_view name) {
  auto it = rows_.find(name);
  if (it == rows_.end()) return;
  unlink(it->first, it->second);
  rows_.erase(it);
}

void RetentionIndex::set_pinned(std::string_view name, bool pinned) {
  auto it = rows_.find(name);
  if (it == rows_.end() || it->second.pinned == pinned) return;
  // Changed in a copy, because put still needs the stored pinned flag to unlink the row from the
  // right sets.
  RowFacts f = it->second;
  f.pinned = pinned;
  put(it->first, f);
}

const RowFacts* RetentionIndex::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

void RetentionIndex::add_older(bool sensitive, bool text, std::int64_t cutoff, std::set<std::string>& out) const {
  const auto& rows = unpinned_[(sensitive ? 2u : 0u) | (text ? 1u : 0u)];
  for (auto it = rows.begin(); it != rows.end() && it->ts < cutoff; ++it) out.insert(it->name);
}

void RetentionIndex::add_over_count(std::uint64_t limit, bool plain_text_exempt, std::set<std::string>& out) const {
  // The counted rows are the union of some kinds; the oldest (counted - limit) of them go.
  std::vector<const std::set<Key>*> kinds;
  std::uint64_t counted = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (plain_text_exempt && k == 1) continue;  // not sensitive, text
    kinds.push_back(&unpinned_[k]);
    counted += unpinned_[k].size();
  }
  if (counted <= limit) return;
  // A merge over the counted sets: each round takes the oldest row under any cursor. With set
  // sizes 2, 1 and 2 and a limit of 3, the two oldest of the five go. Since excess never exceeds
  // counted, some cursor is always short of its end.
  std::uint64_t excess = counted - limit;
  std::vector<std::set<Key>::const_iterator> at;
  for (const auto* s : kinds) at.push_back(s->begin());
  while (excess > 0) {
    std::size_t pick = kinds.size();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      if (at[i] == kinds[i]->end()) continue;
      if (pick == kinds.size() || *at[i] < *at[pick]) pick = i;
    }
    out.insert(at[pick]->name);
    ++at[pick];
    --excess;
  }
}

void RetentionIndex::add_over_budget(std::uint64_t budget, std::set<std::string>& out) const {
  if (all_.empty()) return;
  constexpr unsigned __int128 kMax = std::numeric_limits<std::uint64_t>::max();
  const Key& newest = *all_.rbegin();
  // Walking oldest first, the newest-first running total at a row is the whole total minus the
  // rows older than it; it only falls, so the walk stops at the first row within the budget.
  unsigned __int128 older = 0;
  // Sizes 5, 3, 4 from oldest to newest with a budget of 7: the total 12 is over, so the first row
  // goes; 12 - 5 = 7 fits and the walk stops. Pinned rows are passed over but still count.
  for (const Key& k : all_) {
    unsigned __int128 running = total_size_ - older;
    if (running > kMax) running = kMax;
    if (running <= budget) break;
    const RowFacts& f = rows_.find(k.name)->second;
    if (!f.pinned && !(k == newest)) out.insert(k.name);
    older += f.size;
  }
}

}  // namespace kst::history
