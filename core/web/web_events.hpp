#pragma once
// The event hub of web access: browser events (clip changes, the permission, addresses, resync,
// bye) to every open event stream, and owner events (sessions that start and end) to the desktop.
// Each channel holds the last 256 events; a receiver that falls further behind is told it lagged
// and goes on with the oldest event still held. The hub lives as long as the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/web/web_status.hpp"

namespace kst::web {

inline constexpr std::size_t kWebEventRoom = 256;
inline constexpr std::size_t kWebRecentAdds = 64;
inline constexpr std::chrono::milliseconds kWebRecentAddWindow{250};

enum class WebEventKind : std::uint8_t {
  kClipAdded,
  kClipRemoved,
  kClipPinned,
  kPermission,
  kAddresses,
  kResync,
  kBye
};

struct WebEvent {
  WebEventKind kind = WebEventKind::kResync;
  std::string id;         // clip added (its web id), removed, pinned
  std::string item_json;  // clip added: the clip item's JSON, its id already the web id
  bool pinned = false;
  WebPermission permission = WebPermission::kReadOnly;
  std::vector<std::string> urls;
  std::string reason;  // bye
};

enum class WebOwnerEventKind : std::uint8_t { kSessionConnected, kSessionEnded, kChanged, kAllEnded };

struct WebOwnerEvent {
  WebOwnerEventKind kind = WebOwnerEventKind::kChanged;
  std::string id;
  std::string ip;
  std::string agent;
  std::string reason;
};

// "event: <name>\ndata: <json>\n\n"
std::string web_event_frame(const WebEvent& e);
inline constexpr std::string_view kWebKeepAlive = ": keepalive\n\n";

// A bounded broadcast: receivers poll, and are woken through the function they registered.
template <class T>
class WebBroadcast {
 public:
  class Receiver;
  struct Next {
    std::optional<T> item;  // none: nothing waits
    bool lagged = false;    // events were lost before this point
  };

  std::shared_ptr<Receiver> subscribe(std::function<void()> wake);
  void send(T item);

  class Receiver {
   public:
    Next poll();

   private:
    friend class WebBroadcast;
    WebBroadcast* owner_ = nullptr;
    std::uint64_t next_ = 0;
    std::function<void()> wake_;
  };

 private:
  Next poll_for(Receiver& r);
  std::mutex m_;
  std::deque<T> items_;
  std::uint64_t first_seq_ = 0;  // sequence number of items_.front()
  std::vector<std::weak_ptr<Receiver>> receivers_;
};

class WebEventHub {
 public:
  using EventReceiver = WebBroadcast<WebEvent>::Receiver;
  using OwnerReceiver = WebBroadcast<WebOwnerEvent>::Receiver;

  explicit WebEventHub(const Clock& clock);
  void set_enabled(bool on);
  bool enabled() const { return enabled_.load(); }
  // Dropped while disabled; a clip addition of the same web id within 250 ms is dropped once.
  void publish(WebEvent e);
  void publish_owner(WebOwnerEvent e);
  std::shared_ptr<EventReceiver> subscribe(std::function<void()> wake);
  std::shared_ptr<OwnerReceiver> owner_subscribe();

 private:
  const Clock* clock_;
  std::atomic<bool> enabled_{false};
  WebBroadcast<WebEvent> events_;
  WebBroadcast<WebOwnerEvent> owner_;
  std::mutex recent_m_;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent_;
};

}  // namespace kst::web
