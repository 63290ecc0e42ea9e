/*
 * Clears the three stores in turn without stopping at a failure: if the peer book fails, the
 * journal and the ledger are still attempted, and the caller gets the one problem.
 */
#include "desktop/vault/mesh_forget.hpp"

#include "desktop/commands/command_errors.hpp"

namespace kst::desktop::vault {

std::vector<std::string> forget_mesh_members(VaultServices& services) {
  std::vector<std::string> problems;
  if (Status st = services.peer_book_clear(); !st)
    problems.push_back("remembered peer cache: " + commands::error_display_text(st.error()));
  if (Status st = services.membership_journal_delete(); !st)
    problems.push_back("mesh membership journal: " + commands::error_display_text(st.error()));
  services.pending_deletes_clear();
  return problems;
}

}  // namespace kst::desktop::vault
