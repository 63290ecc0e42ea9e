/*
 * Keeps received files in a locked queue with two bounded lists: files waiting for the window, and
 * paths still known after it took them. A push feeds both, while a take empties only the first.
 */
#include "desktop/general/arrivals.hpp"

#include <iterator>

#include "core/json/codec.hpp"

namespace kst::desktop::general {

json::RecordSpec kst_record(const ArrivedFile*) {
  using namespace kst::json;
  return record("ArrivedFile", field("name", &ArrivedFile::name), field("path", &ArrivedFile::path));
}

void recent_received_push(ArrivalsQueue& queue, ArrivedFile file) {
  std::shared_ptr<ChangeBell> bell;
  {
    auto l = queue.lock();
    ++l->pushed;
    // The path is copied here, before the move below empties `file`. After 25 pushes without a
    // take, `saved` holds 25 paths and `waiting` files 6 to 25.
    l->saved.push_back(file.path);
    while (l->saved.size() > kSavedArrivalsKnown) l->saved.pop_front();
    l->waiting.push_back(std::move(file));
    while (l->waiting.size() > kArrivalsKept) l->waiting.pop_front();
    bell = l->pushed_bell;
  }
  if (bell) bell->ring();
}

std::vector<ArrivedFile> arrivals_take(ArrivalsQueue& queue) {
  auto l = queue.lock();
  std::vector<ArrivedFile> out(std::make_move_iterator(l->waiting.begin()), std::make_move_iterator(l->waiting.end()));
  l->waiting.clear();
  return out;
}

std::vector<std::string> arrivals_saved_paths(ArrivalsQueue& queue) {
  auto l = queue.lock();
  return {l->saved.begin(), l->saved.end()};
}

}  // namespace kst::desktop::general
