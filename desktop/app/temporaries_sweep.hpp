#pragma once
// Start-up removal of what killed writes left: every store the program writes whole goes through
// a temporary beside it, and a kill between its creation and its rename leaves that temporary (a
// whole copy of the store) for good. The config, data and state folders themselves are swept as
// the settings open (private_folders_prepare); this sweeps the stores' own folders below them and
// the program's files outside its folders, where only the temporaries of those files are touched.

#include "core/base/clock.hpp"
#include "platform/known_folders.hpp"

namespace kst::desktop::app {

// Logs each folder where it removed something.
void store_temporaries_sweep(const platform::KnownFolders& folders, const Clock& clock);

}  // namespace kst::desktop::app
