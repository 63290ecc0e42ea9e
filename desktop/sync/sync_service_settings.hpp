#pragma once
// The sync service's reaction to a saved settings change: the running engine keeps its own copies
// of a few settings, and each change to one of them is posted to it as a request.

#include "desktop/settings/app_config_fwd.hpp"
#include "desktop/settings/engine_requests.hpp"

namespace kst::desktop::sync {

// Posts to the running engine what a saved change altered of its own copies (paused, text only,
// merge, pins, limits, media bounds, retention), in that order; nothing for fields left alone, and
// nothing at all while no engine runs (a start reads the saved settings).
void sync_settings_follow(settings::EngineRequestSlot& engine, const settings::AppConfig& before,
                          const settings::AppConfig& after);

}  // namespace kst::desktop::sync
