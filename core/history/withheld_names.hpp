#pragma once
// The two sets of clip names that must not leave this device: the local-only names (clips stored
// with local_only = 1) and the deleted names (names with a "del" or "localdel" marker, and
// sensitive clips hidden for this run because their deletion could not be recorded). They live
// only in memory, in the `HistoryFileState` that every store opened on one history.db shares
// (history_db.hpp): the first open of the file fills them from it, and the row and marker
// operations keep them current. Whoever serves clips to other devices or the phone page passes
// each name through `is_withheld` of the same object.
//
// Lock order: where both are held, the local-only set is taken first.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/guarded.hpp"

namespace kst::history {

using NameSet = std::set<std::string, std::less<>>;

class WithheldNames {
 public:
  // True when the name is local-only or deleted: it is not sent to peers, not served to other
  // devices and not counted in this device's version vector.
  bool is_withheld(std::string_view name);
  // True when the name is deleted here or everywhere (or hidden for this run); such a clip is
  // shown to no one, this device's own lists included.
  bool is_deleted(std::string_view name);

  void add_local_only(std::string_view name);
  void remove_local_only(std::string_view name);
  void add_deleted(std::string_view name);

  // For the fills and the changes of many names at once.
  Guarded<NameSet>& local_only() { return local_only_; }
  Guarded<NameSet>& deleted() { return deleted_; }

  // For the opener: true on the first call for a file, whose rows and markers must then fill the sets.
  bool first_fill(const std::string& file_key);

 private:
  Guarded<NameSet> local_only_;
  Guarded<NameSet> deleted_;
  Guarded<NameSet> filled_files_;
};

}  // namespace kst::history
