#pragma once
// Decrypted clip texts kept between searches, so that typing a longer query does not decrypt the
// same clips again: at most 8 MiB held, least recently used dropped first, and a text over 1 MiB
// never kept (one huge clip cannot flush everything else). The lock is held only to look up,
// insert or evict; never while a clip is read or opened.

#include <cstdint>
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
  // Keeps the text when it is at most 1 MiB and fits the budget, evicting the least recently used.
  void put(const std::string& name, std::shared_ptr<const std::string> text);
  // Drops the texts of clips that were removed.
  void forget(const std::vector<std::string>& names);
  std::uint64_t held();
  std::size_t size();

 private:
  struct Slot {
    std::shared_ptr<const std::string> text;
    std::uint64_t stamp = 0;
  };
  void drop_locked(std::unordered_map<std::string, Slot>::iterator it);

  std::mutex m_;
  std::unordered_map<std::string, Slot> entries_;
  std::uint64_t held_ = 0;
  std::uint64_t budget_;
  std::uint64_t tick_ = 0;
};

}  // namespace kst::sync
