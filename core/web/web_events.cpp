#include "core/web/web_events.hpp"

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::web {
namespace {

struct IdData {
  std::string id;
};
json::RecordSpec kst_record(const IdData*) { return json::record("IdData", json::field("id", &IdData::id)); }
struct PinnedData {
  std::string id;
  bool pinned = false;
};
json::RecordSpec kst_record(const PinnedData*) {
  return json::record("PinnedData", json::field("id", &PinnedData::id), json::field("pinned", &PinnedData::pinned));
}
struct PermissionData {
  WebPermission permission = WebPermission::kReadOnly;
};
json::RecordSpec kst_record(const PermissionData*) {
  return json::record("PermissionData", json::field("permission", &PermissionData::permission));
}
struct UrlsData {
  std::vector<std::string> urls;
};
json::RecordSpec kst_record(const UrlsData*) { return json::record("UrlsData", json::field("urls", &UrlsData::urls)); }
struct ReasonData {
  std::string reason;
};
json::RecordSpec kst_record(const ReasonData*) {
  return json::record("ReasonData", json::field("reason", &ReasonData::reason));
}

std::string frame(std::string_view name, std::string_view data) {
  std::string out = "event: ";
  out.append(name).append("\ndata: ").append(data).append("\n\n");
  return out;
}

}  // namespace

std::string web_event_frame(const WebEvent& e) {
  switch (e.kind) {
    case WebEventKind::kClipAdded:
      return frame("clip_added", e.item_json);
    case WebEventKind::kClipRemoved:
      return frame("clip_removed", json::record_encode(IdData{e.id}));
    case WebEventKind::kClipPinned:
      return frame("clip_pinned", json::record_encode(PinnedData{e.id, e.pinned}));
    case WebEventKind::kPermission:
      return frame("permission", json::record_encode(PermissionData{e.permission}));
    case WebEventKind::kAddresses:
      return frame("addresses", json::record_encode(UrlsData{e.urls}));
    case WebEventKind::kResync:
      return frame("resync", "{}");
    case WebEventKind::kBye:
      return frame("bye", json::record_encode(ReasonData{e.reason}));
  }
  return frame("resync", "{}");
}

template <class T>
std::shared_ptr<typename WebBroadcast<T>::Receiver> WebBroadcast<T>::subscribe(std::function<void()> wake) {
  auto r = std::make_shared<Receiver>();
  r->owner_ = this;
  r->wake_ = std::move(wake);
  std::lock_guard l(m_);
  r->next_ = first_seq_ + items_.size();
  std::erase_if(receivers_, [](const std::weak_ptr<Receiver>& w) { return w.expired(); });
  receivers_.push_back(r);
  return r;
}

template <class T>
void WebBroadcast<T>::send(T item) {
  std::vector<std::shared_ptr<Receiver>> to_wake;
  {
    std::lock_guard l(m_);
    items_.push_back(std::move(item));
    if (items_.size() > kWebEventRoom) {
      items_.pop_front();
      ++first_seq_;
    }
    for (auto& w : receivers_)
      if (auto r = w.lock()) to_wake.push_back(std::move(r));
  }
  for (auto& r : to_wake)
    if (r->wake_) r->wake_();
}

template <class T>
typename WebBroadcast<T>::Next WebBroadcast<T>::poll_for(Receiver& r) {
  Next out;
  if (r.next_ < first_seq_) {
    r.next_ = first_seq_;
    out.lagged = true;
    return out;
  }
  const std::uint64_t at = r.next_ - first_seq_;
  if (at < items_.size()) {
    out.item = items_[at];
    ++r.next_;
  }
  return out;
}

template <class T>
typename WebBroadcast<T>::Next WebBroadcast<T>::Receiver::poll() {
  std::lock_guard l(owner_->m_);
  return owner_->poll_for(*this);
}

template class WebBroadcast<WebEvent>;
template class WebBroadcast<WebOwnerEvent>;

WebEventHub::WebEventHub(const Clock& clock) : clock_(&clock) {}

void WebEventHub::set_enabled(bool on) {
  enabled_.store(on);
  if (!on) {
    std::lock_guard l(recent_m_);
    recent_.clear();
  }
}

void WebEventHub::publish(WebEvent e) {
  if (!enabled_.load()) return;
  if (e.kind == WebEventKind::kClipAdded) {
    const auto now = clock_->monotonic();
    std::lock_guard l(recent_m_);
    std::erase_if(recent_, [&](const auto& r) { return now - r.second >= kWebRecentAddWindow; });
    for (const auto& r : recent_)
      if (r.first == e.id) return;
    recent_.emplace_back(e.id, now);
    while (recent_.size() > kWebRecentAdds) recent_.pop_front();
  }
  events_.send(std::move(e));
}

void WebEventHub::publish_owner(WebOwnerEvent e) { owner_.send(std::move(e)); }

std::shared_ptr<WebEventHub::EventReceiver> WebEventHub::subscribe(std::function<void()> wake) {
  return events_.subscribe(std::move(wake));
}

std::shared_ptr<WebEventHub::OwnerReceiver> WebEventHub::owner_subscribe() { return owner_.subscribe({}); }

}  // namespace kst::web
