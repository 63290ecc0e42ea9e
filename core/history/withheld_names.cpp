/*
 * Answers whether a clip name is local-only or deleted from in-memory sets, each behind its own
 * lock.
 */
#include "core/history/withheld_names.hpp"

namespace kst::history {

bool WithheldNames::is_withheld(std::string_view name) {
  {
    // The inner scope releases this lock before is_deleted takes the other one.
    auto local = local_only_.lock();
    if (local->contains(name)) return true;
  }
  return is_deleted(name);
}

bool WithheldNames::is_deleted(std::string_view name) {
  auto deleted = deleted_.lock();
  return deleted->contains(name);
}

bool WithheldNames::first_fill(const std::string& file_key) {
  auto files = filled_files_.lock();
  // insert reports true only for an absent key, so of several concurrent openers just one is told
  // to fill.
  return files->insert(file_key).second;
}

void WithheldNames::add_local_only(std::string_view name) { local_only_.lock()->emplace(name); }

void WithheldNames::remove_local_only(std::string_view name) {
  auto local = local_only_.lock();
  if (auto it = local->find(name); it != local->end()) local->erase(it);
}

void WithheldNames::add_deleted(std::string_view name) { deleted_.lock()->emplace(name); }

}  // namespace kst::history
