#pragma once
// The approver's browse of joiners announcing the pair service, while the add-a-device screen is
// open: a "pair-browse" thread keeps a table of the resolved ones by full name (a removal drops
// its row). Dropping it stops the browse and joins the thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "desktop/pairing/pair_advert.hpp"
#include "desktop/pairing/pairing_payloads.hpp"
#include "platform/mdns.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::pairing {

// A resolved pair service as a "found" row: its addresses and port, the TXT name (cleaned) and pv,
// and its instance (the joiner's fingerprint without spaces).
NearbyJoiner found_row(const platform::MdnsResolved& seen);

// A live browse of one service type (the pair service unless told): what is resolved now, by
// full name. The joiner browses the mesh service with it to list the devices already set up.
class ApproverBrowse {
 public:
  static Result<std::unique_ptr<ApproverBrowse>> start(std::shared_ptr<platform::MdnsResponder> responder,
                                                       platform::ThreadLauncher& threads,
                                                       std::string_view type = kPairServiceType);
  ~ApproverBrowse();
  ApproverBrowse(const ApproverBrowse&) = delete;
  ApproverBrowse& operator=(const ApproverBrowse&) = delete;

  // Sorted by name (bytes), then by full name.
  std::vector<NearbyJoiner> rows();
  // Every resolved instance with a port and an address, by full name.
  std::vector<platform::MdnsResolved> resolved();
  // False once the browse has ended by itself (its responder went away).
  bool alive() const { return alive_.load(); }

 private:
  ApproverBrowse() = default;
  void run();

  std::shared_ptr<platform::MdnsResponder> responder_;
  std::shared_ptr<platform::MdnsEvents> events_ = std::make_shared<platform::MdnsEvents>();
  std::unique_ptr<platform::MdnsHandle> browse_;
  std::unique_ptr<platform::ThreadHandle> thread_;
  std::atomic<bool> alive_{true};
  std::mutex m_;
  std::map<std::string, platform::MdnsResolved> table_;
};

}  // namespace kst::desktop::pairing
