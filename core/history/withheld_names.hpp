#pragma once
// The two process-wide sets of clip names that must not leave this device, shared by every history
// store of the process: `LocalOnlyNames` (clips stored with local_only = 1) and `DeletedNames`
// (names with a "del" or "localdel" marker, and sensitive clips hidden for this run because their
// deletion could not be recorded). They live only in memory: the first open of history.db in the
// process fills them from the file, and the row and marker operations keep them current.
//
// Lock order: where both are held, `LocalOnlyNames` is taken first.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"

namespace kst::history {

using NameSet = std::set<std::string, std::less<>>;

Guarded<NameSet>& local_only_names();
Guarded<NameSet>& deleted_names();

// True when the name is local-only or deleted: it is not sent to peers, not served to other
// devices and not counted in this device's version vector. Every reader that serves clips to
// others passes each name through this one gate.
bool history_name_withheld(std::string_view name);
// True when the name is deleted here or everywhere (or hidden for this run); such a clip is
// shown to no one, this device's own lists included.
bool history_name_deleted(std::string_view name);
// The given names, in order, without the withheld ones (both sets held while filtering).
std::vector<std::string> history_names_shareable(const std::vector<std::string>& names);

// Forgets both sets and which files filled them, so the next open of each file fills them again
// (a reset of this device, which removes history.db).
void history_names_forget_all();

// For the opener: true on the first call for a file, whose rows and markers must then fill the sets.
bool history_names_first_fill(const std::string& file_key);

void local_only_add(std::string_view name);
void local_only_remove(std::string_view name);
void deleted_add(std::string_view name);

}  // namespace kst::history
