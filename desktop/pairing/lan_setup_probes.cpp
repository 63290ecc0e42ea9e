/*
 * Answers three set-up questions by browsing the local network, and offers them as commands
 * without arguments. Each handler copies what it needs from the shared context under short locks,
 * then blocks in a browse with no lock held. A missing service object or a browse that cannot
 * start reads as none or false; a browse that breaks off becomes a command error tagged with the
 * command's name.
 */
#include "desktop/pairing/lan_setup_probes.hpp"

#include "desktop/settings/app_config.hpp"

namespace kst::desktop::pairing {
namespace {

using commands::CmdResult;

// The returned shared_ptr keeps the services alive through a browse even if the slot is given
// another object meanwhile. Null stands for both an empty and a poisoned slot.
std::shared_ptr<LanSetupServices> probe_services(LanProbeContext& ctx) {
  auto l = ctx.services.lock();
  if (l.was_poisoned()) return nullptr;
  return *l;
}

}  // namespace

CmdResult<std::optional<JoinBundleInfo>> probe_lan_vault(LanProbeContext& ctx) {
  const auto services = probe_services(ctx);
  if (!services) return std::optional<JoinBundleInfo>();
  auto hint = services->lan_vault_probe_browse(ctx.deadlines.probe_lan_vault);
  // Two layers: the Result fails when the browse broke off, while an empty optional inside it
  // means no vault was found.
  if (!hint) return commands::command_error_from_host_error("probe_lan_vault", hint.error());
  if (!hint.value()) return std::optional<JoinBundleInfo>();
  LanVaultHint& h = *hint.value();
  return std::optional<JoinBundleInfo>(
      JoinBundleInfo{std::move(h.vault_id), std::move(h.display_hint), std::move(h.device_name)});
}

CmdResult<bool> lan_setup_present(LanProbeContext& ctx) {
  // An owned copy, because the browse takes the id as a view and compares announcements against it
  // until it ends.
  const std::string device_id = ctx.settings.snapshot()->device_id;
  const auto services = probe_services(ctx);
  if (!services) return false;
  auto present = lan_setup_present_browse(*services, device_id, ctx.deadlines.lan_setup_present);
  if (!present) return commands::command_error_from_host_error("lan_setup_present", present.error());
  return present.value();
}

CmdResult<bool> setup_waiting_present(LanProbeContext& ctx) {
  std::optional<std::string> own_name;
  {
    auto slot = ctx.setup_waiting_slot.lock();
    if (!slot.was_poisoned() && *slot) own_name = (*slot)->full_name;
  }
  if (!own_name) return false;  // not announcing: whoever else waits cannot see this device either
  const auto services = probe_services(ctx);
  if (!services) return false;
  auto present = setup_waiting_present_browse(*services, *own_name, ctx.deadlines.setup_waiting_present);
  if (!present) return commands::command_error_from_host_error("setup_waiting_present", present.error());
  return present.value();
}

std::vector<commands::CommandEntry> lan_probe_command_entries(LanProbeContext& context) {
  using commands::command_entry;
  using commands::CommandNoArgs;
  // With the default deadlines a handler blocks its thread for up to about 1.5 or 2.5 s.
  constexpr auto kAsync = commands::CommandDispatch::kAsync;
  std::vector<commands::CommandEntry> t;
  t.push_back(command_entry<CommandNoArgs>("probe_lan_vault", kAsync,
                                           [&c = context](const CommandNoArgs&) { return probe_lan_vault(c); }));
  t.push_back(command_entry<CommandNoArgs>("lan_setup_present", kAsync,
                                           [&c = context](const CommandNoArgs&) { return lan_setup_present(c); }));
  t.push_back(command_entry<CommandNoArgs>("setup_waiting_present", kAsync,
                                           [&c = context](const CommandNoArgs&) { return setup_waiting_present(c); }));
  return t;
}

}  // namespace kst::desktop::pairing
