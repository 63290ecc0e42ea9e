#pragma once
// The main page's report of its own health, the argument of ui_diagnostic_pulse: every key
// required, other keys refused.

#include <cstdint>

#include "core/json/codec.hpp"

namespace kst::desktop::commands {

struct Pulse {
  bool visible = false;
  bool focused = false;
  bool header_has_layout = false;
  bool frame_callback = false;
  std::uint32_t script_errors = 0;
  std::uint32_t rejected_promises = 0;
  friend bool operator==(const Pulse&, const Pulse&) = default;
};
json::RecordSpec kst_record(const Pulse*);

}  // namespace kst::desktop::commands
