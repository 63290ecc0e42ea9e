#include "desktop/app/app_commands.hpp"

#include "desktop/app/folder_choice_command.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/commands/command_registrar.hpp"
#include "desktop/commands/control_commands.hpp"
#include "desktop/diagnostics/recent_errors.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/lan_seam.hpp"

namespace kst::desktop::app {

std::vector<std::vector<commands::CommandEntry>> app_command_families(const AppCommandParts& parts) {
  std::vector<std::vector<commands::CommandEntry>> families;
  if (parts.shell) families.push_back(shell_command_entries(*parts.shell));
  for (const auto& family : parts.service_families) families.push_back(family);
  families.push_back(commands::control_command_entries());
  if (parts.general_runtime && parts.engine)
    families.push_back(folder_choice_command_entries(*parts.general_runtime, *parts.engine));
  return families;
}

Result<std::unique_ptr<AppCommands>> AppCommands::start(AppState& state, AppCommandParts parts,
                                                        platform::ThreadLauncher& threads, const Clock& clock) {
  std::unique_ptr<AppCommands> c(new AppCommands());
  c->parts_ = std::move(parts);
  // The mesh's peers as the devices page lists them, for the members too old to learn of new ones.
  auto mesh_peers = [engine = std::weak_ptr<sync::SyncEngineHost>(c->parts_.engine)] {
    std::vector<kst::mesh::PeerStatusEntry> out;
    auto host = engine.lock();
    auto runtime = host ? host->lan_runtime() : nullptr;
    if (!runtime) return out;
    for (auto& p : runtime->peer_status_list()) {
      kst::mesh::PeerStatusEntry e;
      e.device_id = std::move(p.device_id);
      e.name = std::move(p.name);
      e.online = p.online;
      e.trusted = p.trusted;
      e.peer_proto = p.peer_proto;
      out.push_back(std::move(e));
    }
    return out;
  };
  c->membership_ctx_.emplace(mesh::MembershipContext{*state.settings, state.settings->folders(), *state.lan.membership,
                                                     *state.lan.readmit, std::move(mesh_peers)});
  auto families = app_command_families(c->parts_);
  families.push_back(mesh::membership_command_entries(*c->membership_ctx_));

  auto problems = [&clock, errors = state.runtime->recent_errors](std::string_view context, std::string_view text) {
    errors->push(static_cast<std::uint64_t>(clock.wall_ms()), context, text);
  };
  KST_TRY(auto registry, commands::command_registry_from_families(std::move(families), problems));
  c->registry_ = std::make_shared<const commands::CommandRegistry>(std::move(registry));
  commands::DispatcherThreads dt;
  dt.launcher = &threads;
  dt.guard = [](std::string_view label, const std::function<void()>& body) { run_guarded_thread(label, body); };
  KST_TRY(c->dispatcher_, commands::CommandDispatcher::start(c->registry_, std::move(dt)));
  return c;
}

void AppCommands::ipc_dispatch(commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
  dispatcher_->invoke(std::move(call), std::move(reply));
}

}  // namespace kst::desktop::app
