#pragma once
// Announcing web access on the local network: the service "_kestralon-web._tcp" under the device
// name, and a host name "<label>.local" answered with this computer's LAN addresses, so a phone
// can type the name instead of an address. A label another machine already answers for is tried
// again as "<label>-2" ... "<label>-9".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "platform/mdns.hpp"

namespace kst::desktop::web {

inline constexpr std::string_view kWebServiceType = "_kestralon-web._tcp";
inline constexpr std::uint64_t kWebHostTries = 9;

struct AdvertiseInfo {
  std::string host_label;
  std::string device_name;
  std::string version;
  std::uint16_t port = 0;
  std::vector<std::string> ips;  // the addresses the host name answers with
  friend bool operator==(const AdvertiseInfo&, const AdvertiseInfo&) = default;
};

struct AdvertiseRegistration {
  std::string host;  // "<label>.local"
  std::string name;  // the service instance
  friend bool operator==(const AdvertiseRegistration&, const AdvertiseRegistration&) = default;
};

class WebAdvertiser {
 public:
  virtual ~WebAdvertiser() = default;
  virtual Result<AdvertiseRegistration> announce(const AdvertiseInfo& info) = 0;
  // The new registration after the addresses changed, or none when nothing needed doing.
  virtual Result<std::optional<AdvertiseRegistration>> update(const AdvertiseInfo& info) = 0;
  virtual void withdraw() = 0;
};

// Over the machine's responder. The errors are web errors: "advertisement failed: <text>", or
// "the name <name> is already taken on this network" when every numbered label is taken.
std::unique_ptr<WebAdvertiser> web_mdns_advertiser(std::shared_ptr<platform::MdnsResponder> responder);

}  // namespace kst::desktop::web
