#pragma once
// The "setup-browser" thread: while a device is being set up it follows the multicast-DNS browse
// of the program's service type and keeps the list of the user's devices already on the LAN,
// which the set-up flow reads. Its own advertisement and malformed ones never enter the list.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/guarded.hpp"
#include "desktop/app/closable_queue.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kSetupBrowseServiceType = "_kestralon._tcp.local.";

// One event of the browse, as the multicast-DNS daemon reports it.
struct SetupBrowseEvent {
  enum class Kind : std::uint8_t { kResolved, kRemoved, kOther };
  Kind kind = Kind::kOther;
  std::string fullname;
  std::map<std::string, std::string> txt;
  std::vector<std::string> addresses;  // IP addresses as text
  std::uint16_t port = 0;
};

struct SetupBrowseEntry {
  std::string name;
  std::string id;
  std::vector<std::string> addresses;  // IPv4 before IPv6, then by value
  std::uint16_t port = 0;
  friend bool operator==(const SetupBrowseEntry&, const SetupBrowseEntry&) = default;
};
using SetupDeviceList = Guarded<std::map<std::string, SetupBrowseEntry>>;

struct SetupBrowserEnv {
  std::string own_device_id;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<ClosableQueue<SetupBrowseEvent>> browse;
  std::shared_ptr<std::atomic<bool>> heard;
  std::shared_ptr<SetupDeviceList> devices;
};

// Sorts IP address texts: IPv4 before IPv6, then by address value; texts that are no address
// come last, in text order. Each is written in its standard form.
std::vector<std::string> setup_browse_sorted_addresses(const std::vector<std::string>& addresses);

// The thread body: ends when `stop` is set or the browse closes; clears `running` as it ends.
void setup_browser_thread(const SetupBrowserEnv& env);

}  // namespace kst::desktop::app
