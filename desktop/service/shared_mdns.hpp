#pragma once
// The machine's one multicast DNS responder for every feature of the program: made on the first ask
// and kept from then on (the responder itself outlives a restart of the daemon). While none can be
// made (no daemon runs yet), each ask tries again and answers why not.

#include <functional>
#include <memory>
#include <mutex>

#include "core/base/result.hpp"
#include "platform/mdns.hpp"

namespace kst::desktop::service {

class SharedMdnsResponder {
 public:
  using Make = std::function<Result<std::unique_ptr<platform::MdnsResponder>>()>;
  explicit SharedMdnsResponder(Make make) : make_(std::move(make)) {}

  Result<std::shared_ptr<platform::MdnsResponder>> get();
  // The responder, or none while none can be made (for the parts that run without discovery).
  std::shared_ptr<platform::MdnsResponder> get_or_none();

 private:
  std::mutex m_;
  Make make_;
  std::shared_ptr<platform::MdnsResponder> made_;
};

}  // namespace kst::desktop::service
