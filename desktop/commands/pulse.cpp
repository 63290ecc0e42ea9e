/*
 * Binds the JSON keys of the health report to the members of Pulse and ends with
 * refuse_unknown_keys, so an added member needs its own field here.
 */
#include "desktop/commands/pulse.hpp"

namespace kst::desktop::commands {

json::RecordSpec kst_record(const Pulse*) {
  using namespace kst::json;
  return record("Pulse", field("visible", &Pulse::visible), field("focused", &Pulse::focused),
                field("header_has_layout", &Pulse::header_has_layout), field("frame_callback", &Pulse::frame_callback),
                field("script_errors", &Pulse::script_errors), field("rejected_promises", &Pulse::rejected_promises))
      .refuse_unknown_keys();
}

}  // namespace kst::desktop::commands
