#pragma once
// Whether the join screen's computer hears other devices over multicast DNS. A computer whose
// multicast traffic is blocked (a firewall, a guest network) or that runs no responder finds
// nobody, and nobody finds it: after 15 s of looking its join screen is told so (at once when no
// responder runs), and sends the user to the address route.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "platform/mdns.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kNoDiscoveryAfter{15};

// Kept beside the join screen's browse, from its first look until the screen is left.
struct JoinDiscovery {
  enum class Listening {
    kWatching,     // the responder tells whether another device was heard
    kUnknown,      // it could not say: counted as heard
    kNoResponder,  // nothing runs that could hear anyone
  };
  std::chrono::steady_clock::time_point began;
  Listening listening = Listening::kNoResponder;
  std::shared_ptr<std::atomic<bool>> heard = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<platform::MdnsResponder> responder;  // outlives the watch it serves
  std::unique_ptr<platform::MdnsHandle> watch;
  std::atomic<bool> said{false};  // the warning line was written
  // Why no responder runs, in the responder's words ("" while one runs or none was asked for).
  std::string no_responder_why;

  // Watches through `responder` (once; a failure leaves the verdict to "heard").
  void listen(std::shared_ptr<platform::MdnsResponder> through);
};

// The noDiscovery verdict: true at once without a responder, else once 15 s have passed since
// `began` and nothing from another device has been heard ("pair: no discovery packets received in
// 15 s" the first time).
bool lan_join_address_info(JoinDiscovery& discovery, std::chrono::steady_clock::time_point now);

}  // namespace kst::desktop::pairing
