#include "desktop/shell/web_process_env.hpp"

#include <cstdlib>

namespace kst::desktop::shell {

void web_process_env_apply() {
  // The collector marks on the script's own thread alone. By default each collection wakes a
  // helper thread per core (they end after a while idle and are made again at the next one), and
  // every thread that has allocated keeps an allocation cache that the allocator's scavenger walks
  // ten times a second. With the pages' heap of a few megabytes the helpers shorten no pause worth
  // having; without them the web process wakes about a third less often and its scavenger walks
  // fewer caches.
  ::setenv("JSC_numberOfGCMarkers", "1", 0);
}

}  // namespace kst::desktop::shell
