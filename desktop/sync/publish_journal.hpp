#pragma once
// The names of this device's clips that are stored but not yet in the sync location: one empty
// file per clip name in a folder beside history.db, written before the clip is queued and removed
// once the location holds it, so that a failed upload, a restart or a kill loses none of them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace kst::desktop::sync {

class PublishJournal {
 public:
  explicit PublishJournal(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // Only clip file names are kept; anything else is refused.
  Status add(std::string_view name) const;
  void remove(std::string_view name) const;
  // Oldest capture first; entries that are not clip file names are ignored.
  std::vector<std::string> names() const;
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kst::desktop::sync
