#pragma once
// The files the user pressed Save for while they still arrived, until each is saved, declined or
// cancelled: a receipt of one of them that starts again (its sender continued it after a broken
// link, a restart of either device, under new keys or the old) takes the Save at once, so the user
// never answers the same file twice. Kept in the spool folder as "saves-given.json" (the transfer
// ids, at most 64, the oldest dropped first; no file while there are none), rewritten whole at
// each change, so that a kill of this program loses none.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kst::desktop::filesend {

inline constexpr std::size_t kGivenSavesMax = 64;

class GivenSaves {
 public:
  // What `file` holds (none: kept in memory only); an unreadable file reads as none given.
  explicit GivenSaves(std::optional<std::filesystem::path> file = std::nullopt);
  void add(std::string_view transfer_id);
  void remove(std::string_view transfer_id);
  bool contains(std::string_view transfer_id) const;

 private:
  void write_locked() const;

  std::optional<std::filesystem::path> file_;
  mutable std::mutex lock_;
  std::vector<std::string> ids_;  // oldest first
};

}  // namespace kst::desktop::filesend
