#include "desktop/pairing/approver_browse.hpp"

#include <algorithm>

#include "core/pairing/pairing_version.hpp"
#include "desktop/pairing/pair_advert.hpp"
#include "desktop/pairing/pair_names.hpp"

namespace kst::desktop::pairing {

NearbyJoiner found_row(const platform::MdnsResolved& seen) {
  NearbyJoiner row;
  row.hosts = seen.addresses;
  row.port = seen.port;
  row.name = pair_device_name_clean(platform::mdns_txt_find(seen.txt, "name").value_or(""));
  if (auto pv = platform::mdns_txt_find(seen.txt, "pv")) row.pv = kst::pairing::pair_version_text_parse(*pv);
  row.source = JoinerSource::kFound;
  const auto dot = seen.full_name.find('.');
  if (dot != 0) row.fingerprint = seen.full_name.substr(0, dot);
  return row;
}

Result<std::unique_ptr<ApproverBrowse>> ApproverBrowse::start(std::shared_ptr<platform::MdnsResponder> responder,
                                                              platform::ThreadLauncher& threads,
                                                              std::string_view type) {
  std::unique_ptr<ApproverBrowse> b(new ApproverBrowse());
  b->responder_ = std::move(responder);
  KST_TRY(b->browse_, b->responder_->browse(type, b->events_));
  KST_TRY(b->thread_, threads.start({"pair-browse", 0}, [p = b.get()] { p->run(); }));
  return b;
}

void ApproverBrowse::run() {
  while (auto event = events_->next()) {
    std::lock_guard lock(m_);
    if (const auto* resolved = std::get_if<platform::MdnsResolved>(&*event)) {
      if (resolved->port != 0 && !resolved->addresses.empty()) table_[resolved->full_name] = *resolved;
    } else {
      table_.erase(std::get<platform::MdnsRemoved>(*event).full_name);
    }
  }
  alive_.store(false);
}

std::vector<platform::MdnsResolved> ApproverBrowse::resolved() {
  std::vector<platform::MdnsResolved> out;
  std::lock_guard lock(m_);
  for (const auto& [name, seen] : table_) out.push_back(seen);
  return out;
}

std::vector<NearbyJoiner> ApproverBrowse::rows() {
  std::vector<std::pair<std::string, NearbyJoiner>> pairs;
  for (const auto& seen : resolved()) pairs.emplace_back(seen.full_name, found_row(seen));
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return a.second.name != b.second.name ? a.second.name < b.second.name : a.first < b.first;
  });
  std::vector<NearbyJoiner> out;
  for (auto& p : pairs) out.push_back(std::move(p.second));
  return out;
}

ApproverBrowse::~ApproverBrowse() {
  browse_.reset();  // closes the events: the thread's next() answers nothing
  events_->close();
  if (thread_) thread_->join();
}

}  // namespace kst::desktop::pairing
