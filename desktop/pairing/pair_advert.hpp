#pragma once
// The joiner's announcement on multicast DNS while it waits to be paired: the pair service with
// its listener's port and the TXT name and pv, registered again every 30 s by a "pair-advert"
// thread so a responder that lost it (a restart, a network change) carries it again. Dropping it
// ends the thread and withdraws the service.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/result.hpp"
#include "platform/mdns.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::pairing {

inline constexpr std::string_view kPairServiceType = "_kestralon-pair._tcp";
inline constexpr std::chrono::seconds kPairAdvertRenew{30};

class PairAdvert {
 public:
  // `instance` is this device's fingerprint without spaces: what the approver tells joiners apart by.
  static Result<std::unique_ptr<PairAdvert>> start(std::shared_ptr<platform::MdnsResponder> responder,
                                                   platform::ThreadLauncher& threads, std::string instance,
                                                   std::string name, std::uint16_t port, std::uint32_t version,
                                                   std::chrono::nanoseconds renew = kPairAdvertRenew);
  ~PairAdvert();
  PairAdvert(const PairAdvert&) = delete;
  PairAdvert& operator=(const PairAdvert&) = delete;

  const platform::MdnsService& service() const { return service_; }

 private:
  PairAdvert() = default;
  void keep();

  std::shared_ptr<platform::MdnsResponder> responder_;
  platform::MdnsService service_;
  std::chrono::nanoseconds renew_{kPairAdvertRenew};
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::unique_ptr<platform::MdnsHandle> registration_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace kst::desktop::pairing
