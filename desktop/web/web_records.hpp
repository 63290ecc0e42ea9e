#pragma once
// The signed-in browser sessions of the web page. The status records live in core/web/web_status.hpp.

#include <cstdint>
#include <string>

#include "core/json/codec.hpp"

namespace kst::desktop::web {

struct WebSessionInfo {
  std::string id;
  std::string ip;
  std::string agent;
  std::uint64_t connected_ms = 0;
  std::uint64_t last_active_ms = 0;
  friend bool operator==(const WebSessionInfo&, const WebSessionInfo&) = default;
};
json::RecordSpec kst_record(const WebSessionInfo*);

}  // namespace kst::desktop::web
