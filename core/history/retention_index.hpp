#pragma once
// What the retention pass needs of every clip row (time, stored size, pinned, text, sensitive),
// kept in memory in the orders its rules walk, so that a pass after a capture costs what it
// removes instead of a re-read of every row. It is filled once from the same snapshot query the
// pass is defined over, then follows every change made through the store; any change it did not
// see (another store on the same file, or SQL run on the connection past these functions) makes the
// next pass read the snapshot again.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kst::history {

struct RowFacts {
  std::int64_t ts = 0;
  std::uint64_t size = 0;  // LENGTH(raw)
  bool pinned = false;
  bool text = false;       // text content (format::clip_content_is_text)
  bool sensitive = false;  // sensitive or local-only
};

class RetentionIndex {
 public:
  // Oldest first; rows of one time ordered by name (the newest-first walk sees them by name
  // descending).
  struct Key {
    std::int64_t ts;
    std::string name;
    friend auto operator<=>(const Key&, const Key&) = default;
  };

  void clear();
  void put(const std::string& name, const RowFacts& facts);
  void erase(std::string_view name);
  void set_pinned(std::string_view name, bool pinned);
  const RowFacts* find(std::string_view name) const;
  std::size_t size() const { return rows_.size(); }

  // Unpinned rows of one kind older than the cutoff (ts < cutoff), oldest first.
  void add_older(bool sensitive, bool text, std::int64_t cutoff, std::set<std::string>& out) const;
  // The unpinned rows that rank after the newest `limit` counted ones; with `plain_text_exempt`
  // plain (not sensitive) text neither counts nor goes.
  void add_over_count(std::uint64_t limit, bool plain_text_exempt, std::set<std::string>& out) const;
  // The unpinned rows, other than the newest, at which the newest-first running total of sizes
  // (saturating at the largest u64) exceeds the budget.
  void add_over_budget(std::uint64_t budget, std::set<std::string>& out) const;

 private:
  static std::size_t kind_of(const RowFacts& f) { return (f.sensitive ? 2u : 0u) | (f.text ? 1u : 0u); }
  void unlink(const std::string& name, const RowFacts& f);
  void link(const std::string& name, const RowFacts& f);

  std::map<std::string, RowFacts, std::less<>> rows_;
  std::set<Key> all_;
  std::set<Key> unpinned_[4];  // by kind_of
  unsigned __int128 total_size_ = 0;
};

}  // namespace kst::history
