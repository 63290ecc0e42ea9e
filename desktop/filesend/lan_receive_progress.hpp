#pragma once
// What the LAN file-offer receiver reports about a file arriving from one of the user's devices,
// and the "lanfile-progress" payload the pages get for it.

#include <cstdint>
#include <string>
#include <variant>

#include "desktop/filesend/filesend_payloads.hpp"

namespace kst::desktop::filesend {

struct LanReceiveStarted {
  std::string id;  // the transfer id
  std::string name;
  std::string from_name;  // the sending device's name
  std::uint64_t total = 0;
  std::string mime;  // kept by the receiver, not shown on the page
};
struct LanReceiveAdvanced {
  std::string id;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};
struct LanReceiveFailed {
  std::string id;
  std::string message;
};
using LanReceiveProgress = std::variant<LanReceiveStarted, LanReceiveAdvanced, LanReceiveFailed>;

// Direction "receive"; the texts an event does not carry are empty, never null.
LanFileProgressEvent lanfile_progress_payload(const LanReceiveProgress& progress);

}  // namespace kst::desktop::filesend
