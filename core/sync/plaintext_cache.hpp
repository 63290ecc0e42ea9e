#pragma once
// Decrypted clip texts kept between searches, so that typing a longer query does not decrypt the
// same clips again: at most 8 MiB held, least recently used dropped first, and a text over 1 MiB
// never kept (one huge clip cannot flush everything else). The lock is held only to look up,
// insert or evict; never while a clip is read or opened.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kst::sync {

inline constexpr std::uint64_t kPlaintextCacheBudget = 8'388'608;
inline constexpr std::uint64_t kPlaintextCacheMaxText = 1'048'576;

class PlaintextCache {
 public:
  explicit PlaintextCache(std::uint64_t budget = kPlaintextCacheBudget) : budget_(budget) {}
  // The cached text, marked as just used; none when absent.
  std::shared_ptr<const std::string> get(std::string_view name);
  // Whether the name is cached, without marking it as used.
  bool contains(std::string_view name);
  // Keeps the text when it is at most 1 MiB and fits the budget, evicting the least recently used.
  void put(const std::string& name, std::shared_ptr<const std::string> text);
  // The same, except that no text used (got or put) at or after `mark` is evicted for it: when
  // only such texts would make room, this one is not kept. A search that reads more than the
  // budget holds takes a mark as it starts, so it keeps the first texts it read (the newest
  // clips) instead of flushing each one for the next, which left the next search nothing.
  void put_keeping_since(const std::string& name, std::shared_ptr<const std::string> text, std::uint64_t mark);
  // The mark of the next use.
  std::uint64_t mark();
  // Drops the texts of clips that were removed.
  void forget(const std::vector<std::string>& names);
  std::uint64_t held();
  std::size_t size();

 private:
  struct Slot {
    std::string name;
    std::shared_ptr<const std::string> text;
    std::uint64_t used = 0;  // the use counter when last got or put
  };
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Most recently used first; the index finds a name's slot, so a use or an eviction is O(1). Its
  // keys view the slots' names (list nodes never move), so a name is stored once.
  using Order = std::list<Slot>;
  using Index = std::unordered_map<std::string_view, Order::iterator, NameHash>;
  void drop_locked(Index::iterator it);
  void put_locked(const std::string& name, std::shared_ptr<const std::string> text, std::uint64_t keep_from);

  std::mutex m_;
  Order order_;
  Index entries_;
  std::uint64_t held_ = 0;
  std::uint64_t budget_;
  std::uint64_t uses_ = 0;
};

}  // namespace kst::sync
