// The pages' arguments as the registered commands read them: random JSON goes through each
// command's handler with no application values handed in, so its arguments are decoded and the
// body stops at its first injected value; the few bodies that take none (pure checks and parsers)
// run too, apart from the two that look at a path on this computer. Whatever the input, nothing
// crashes, and the same call answers the same twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "desktop/app/folder_choice_command.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/commands/control_commands.hpp"
#include "desktop/history/history_command_table.hpp"
#include "desktop/mesh/membership_commands.hpp"
#include "desktop/sync/sync_command_table.hpp"
#include "desktop/vault/lan_setup_probes.hpp"
#include "desktop/vault/vault_command_table.hpp"

namespace {

using kst::desktop::commands::CommandEntry;

// The families whose rows the program builds without a running service: the shell, sync, vault,
// LAN probe, membership, control, folder choice and history commands. The services' own families
// (settings, general, folder sync, duplicates) need their running parts to make their rows.
std::vector<CommandEntry> every_command_entry() {
  namespace d = kst::desktop;
  std::vector<std::vector<CommandEntry>> families = {
      d::app::shell_command_entries(),         d::sync::sync_command_entries(),
      d::vault::vault_command_entries(),       d::vault::lan_probe_command_entries(),
      d::mesh::membership_command_entries(),   d::commands::control_command_entries(),
      d::app::folder_choice_command_entries(), d::history::history_command_entries()};
  std::vector<CommandEntry> all;
  for (auto& family : families)
    for (auto& entry : family)
      if (entry.name != "vault_exists" && entry.name != "incompatible_vault_exists") all.push_back(std::move(entry));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<CommandEntry> entries = every_command_entry();
  static const kst::desktop::commands::CommandState nothing_provided;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto value = kst::json::parse(text);
  kst::desktop::commands::CommandCall call;
  call.window = "main";
  call.state = &nothing_provided;
  if (value.ok()) call.args = std::move(value).value();
  call.args_text = text;
  for (const CommandEntry& entry : entries) {
    call.name = entry.name;
    const auto first = entry.handler(call);
    const auto again = entry.handler(call);
    if (first.kind != again.kind || first.text != again.text) std::abort();
  }
  return 0;
}
