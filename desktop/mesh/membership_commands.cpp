#include "desktop/mesh/membership_commands.hpp"

#include "core/base/log.hpp"
#include "desktop/commands/command_args.hpp"
#include "desktop/settings/app_config.hpp"

namespace kst::desktop::mesh {

MembershipView membership_view_answer(MembershipContext& ctx) {
  auto journal = membership_journal_open(ctx.journal, ctx.folders, ctx.settings.copy());
  if (!journal) return {};
  auto copy = journal->copy();
  if (!copy.ok()) return {};
  MembershipView view = membership_view(*copy);
  if (ctx.mesh_peers) view.outdated = membership_outdated_peers(ctx.mesh_peers());
  return view;
}

std::vector<commands::CommandEntry> membership_command_entries(MembershipContext& context) {
  using commands::CmdResult;
  using commands::command_entry;
  using commands::CommandNoArgs;
  constexpr auto kSync = commands::CommandDispatch::kSync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>(
      "membership_view_cmd", kSync,
      [&c = context](const CommandNoArgs&) -> CmdResult<MembershipView> { return membership_view_answer(c); }));
  t.push_back(command_entry<CommandNoArgs>(
      "pending_readmit_cmd", kSync, [&c = context](const CommandNoArgs&) -> CmdResult<std::optional<ReadmitRecord>> {
        auto r = c.readmit.pending();
        if (!r) return std::optional<ReadmitRecord>();
        return std::optional<ReadmitRecord>(readmit_record_of(*r));
      }));
  t.push_back(command_entry<CommandNoArgs>("dismiss_readmit_cmd", kSync,
                                           [&c = context](const CommandNoArgs&) -> CmdResult<std::monostate> {
                                             c.readmit.dismiss();
                                             log_line("re-adding a removed device was declined; it stays removed");
                                             return std::monostate{};
                                           }));
  return t;
}

}  // namespace kst::desktop::mesh
