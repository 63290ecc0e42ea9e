/*
 * Names the JSON keys of a browser session's record; the unnamed pointer only selects the overload
 * and is never read.
 */
#include "desktop/web/web_records.hpp"

namespace kst::desktop::web {

json::RecordSpec kst_record(const WebSessionInfo*) {
  using namespace kst::json;
  using W = WebSessionInfo;
  return record("WebSessionInfo", field("id", &W::id), field("ip", &W::ip), field("agent", &W::agent),
                field("connected_ms", &W::connected_ms), field("last_active_ms", &W::last_active_ms));
}

}  // namespace kst::desktop::web
