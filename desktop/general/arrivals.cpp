#include "desktop/general/arrivals.hpp"

#include <iterator>

namespace kst::desktop::general {

json::RecordSpec kst_record(const ArrivedFile*) {
  using namespace kst::json;
  return record("ArrivedFile", field("name", &ArrivedFile::name), field("path", &ArrivedFile::path));
}

void recent_received_push(ArrivalsQueue& queue, ArrivedFile file) {
  auto l = queue.lock();
  l->push_back(std::move(file));
  while (l->size() > kArrivalsKept) l->pop_front();
}

std::vector<ArrivedFile> arrivals_take(ArrivalsQueue& queue) {
  auto l = queue.lock();
  std::vector<ArrivedFile> out(std::make_move_iterator(l->begin()), std::make_move_iterator(l->end()));
  l->clear();
  return out;
}

}  // namespace kst::desktop::general
