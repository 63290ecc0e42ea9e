#pragma once
// DNS service discovery over multicast DNS through the machine's responder: register a service with
// its TXT properties, browse a type (every resolved instance with its addresses, every removal),
// resolve a host name with a time-out, publish a host name with given addresses. The responder is
// shared by every program on the machine; it publishes the interface addresses of its own host and
// follows interface changes itself. Dropping a handle withdraws what it registered or stops what
// it browses. The responder outlives a restart of the machine's daemon: while the daemon is away
// what is registered, published or browsed waits for it, and it is given again once it is back.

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
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "platform/threads.hpp"

namespace kst::platform {

struct MdnsTxtEntry {
  std::string key;
  std::string value;
  friend bool operator==(const MdnsTxtEntry&, const MdnsTxtEntry&) = default;
};
// In the order given to the responder.
using MdnsTxt = std::vector<MdnsTxtEntry>;

// The value of `key`; absent when the record lacks it.
std::optional<std::string> mdns_txt_find(const MdnsTxt& txt, std::string_view key);

struct MdnsService {
  std::string type;      // "_kestralon._tcp", without the domain
  std::string instance;  // at most 63 bytes
  std::uint16_t port = 0;
  MdnsTxt txt;
};

struct MdnsResolved {
  std::string full_name;               // "<instance>.<type>.local"
  std::string host;                    // as the responder answered it
  std::vector<std::string> addresses;  // IP texts, every one resolved for the instance so far
  std::uint16_t port = 0;
  MdnsTxt txt;
};
struct MdnsRemoved {
  std::string type;
  std::string full_name;
};
using MdnsBrowseEvent = std::variant<MdnsResolved, MdnsRemoved>;

// The events of one browse in arrival order. Closed when the browse stops or the responder ends
// it; `next` then drains what is left and answers nothing. A daemon that goes away does not close
// it: the instances it knew are reported removed, and found again when the daemon is back.
class MdnsEvents {
 public:
  void push(MdnsBrowseEvent e);  // dropped once closed
  void close();
  // Blocks until an event arrives or the channel is closed and empty.
  std::optional<MdnsBrowseEvent> next();
  // Waits at most `timeout`; nothing when none came in time or the channel is closed and empty.
  std::optional<MdnsBrowseEvent> next_for(std::chrono::milliseconds timeout);
  bool closed() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<MdnsBrowseEvent> queue_;
  bool closed_ = false;
};

// A registration, a published host name or a running browse: dropping it withdraws or stops it.
class MdnsHandle {
 public:
  virtual ~MdnsHandle() = default;
};

class MdnsResponder {
 public:
  virtual ~MdnsResponder() = default;
  virtual Result<std::unique_ptr<MdnsHandle>> register_service(const MdnsService& service) = 0;
  // Delivers into `events` until the handle is dropped (which closes them) or the responder goes away.
  virtual Result<std::unique_ptr<MdnsHandle>> browse(std::string_view type, std::shared_ptr<MdnsEvents> events) = 0;
  // The addresses of the first answer for `host` ("office.local") within `timeout`; empty when
  // nothing answered in time.
  virtual Result<std::vector<std::string>> resolve_host(std::string_view host, std::chrono::milliseconds timeout) = 0;
  // Answers for `host` with `addresses` (IP texts) until the handle is dropped.
  virtual Result<std::unique_ptr<MdnsHandle>> publish_host(std::string_view host,
                                                           const std::vector<std::string>& addresses) = 0;
  // Sets `heard` once the responder knows a service type that another machine announces (held from
  // earlier traffic or heard while the handle lives): multicast DNS from other devices reaches this
  // one. Its own registrations do not count.
  virtual Result<std::unique_ptr<MdnsHandle>> watch_others(std::shared_ptr<std::atomic<bool>> heard) = 0;
};

// The system's responder (avahi-daemon, through its client library, on a thread of `threads` named
// "mdns"); a kUnavailable fault when no responder runs on this machine.
Result<std::unique_ptr<MdnsResponder>> system_mdns_responder(ThreadLauncher& threads);

// Calls `appeared` once when the system's responder answers (at once when it does already, else
// from a thread of `threads` named "mdns-wait", which sleeps until the daemon takes its name on
// the system bus); dropping the handle ends the wait. A kUnavailable fault when the system bus
// itself cannot be reached.
Result<std::unique_ptr<MdnsHandle>> mdns_await_responder(ThreadLauncher& threads, std::function<void()> appeared);

}  // namespace kst::platform
