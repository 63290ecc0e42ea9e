#include "desktop/settings/engine_requests.hpp"

namespace kst::desktop::settings {

void engine_command_send(EngineRequestSlot& slot, SyncLoopRequest request) {
  auto l = slot.lock();
  if (*l) (void)(*l)->post(std::move(request));  // a gone engine drops it, as an absent one does
}

}  // namespace kst::desktop::settings
