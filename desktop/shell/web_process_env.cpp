#include "desktop/shell/web_process_env.hpp"

#include <cstdlib>

namespace kst::desktop::shell {

void web_process_env_apply() {
  // The collector marks on the script's own thread alone. By default each collection wakes a
  // helper thread per core, up to seven (they end after a while idle and are made anew at the
  // next one), and each thread that has allocated keeps an allocation cache that the allocator's
  // scavenger walks ten times a second. With the pages' heap of a few megabytes the helpers
  // shorten no pause worth having; without them the idle web process wakes about 40 % less often
  // and its scavenger's walks cost a fifth less.
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
  // The pages' scripts run in the engine's interpreter. Their work is a few milliseconds a poll
  // and a list drawn now and then, which the compiled tiers do not shorten in any way a user
  // sees; without them the web process keeps no compiled code, no compiler threads and none of
  // their pools: about 5 MB less of its own memory and 9 MB less resident, at the same idle cost.
  ::setenv("JSC_useJIT", "false", 0);
}

}  // namespace kst::desktop::shell
