#include "core/history/withheld_names.hpp"

namespace kst::history {

namespace {

Guarded<NameSet>& filled_history_files() {
  static Guarded<NameSet> files;
  return files;
}

}  // namespace

Guarded<NameSet>& local_only_names() {
  static Guarded<NameSet> names;
  return names;
}

Guarded<NameSet>& deleted_names() {
  static Guarded<NameSet> names;
  return names;
}

bool history_name_withheld(std::string_view name) {
  {
    auto local = local_only_names().lock();
    if (local->contains(name)) return true;
  }
  return history_name_deleted(name);
}

bool history_name_deleted(std::string_view name) {
  auto deleted = deleted_names().lock();
  return deleted->contains(name);
}

std::vector<std::string> history_names_shareable(const std::vector<std::string>& names) {
  auto local = local_only_names().lock();
  auto deleted = deleted_names().lock();
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    if (!local->contains(n) && !deleted->contains(n)) out.push_back(n);
  }
  return out;
}

void history_names_forget_all() {
  auto files = filled_history_files().lock();
  files->clear();
  local_only_names().lock()->clear();
  deleted_names().lock()->clear();
}

bool history_names_first_fill(const std::string& file_key) {
  auto files = filled_history_files().lock();
  return files->insert(file_key).second;
}

void local_only_add(std::string_view name) { local_only_names().lock()->emplace(name); }

void local_only_remove(std::string_view name) {
  auto local = local_only_names().lock();
  if (auto it = local->find(name); it != local->end()) local->erase(it);
}

void deleted_add(std::string_view name) { deleted_names().lock()->emplace(name); }

}  // namespace kst::history
