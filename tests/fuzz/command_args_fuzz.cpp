// The pages' arguments as the registered commands read them: random JSON goes through the
// argument decoder of every row of the shell, sync, vault, LAN probe, membership, control, folder
// choice, history, settings, general (dialogs and one-shot getters), folder-sync and duplicates
// families. Whatever the input, nothing crashes, and the same call answers the
// same twice.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/parse.hpp"
#include "desktop/sync/folder_choice_command.hpp"
#include "desktop/app/shell_commands.hpp"
#include "desktop/input_sharing/input_sharing_commands.hpp"
#include "desktop/dedupe/dedupe_commands.hpp"
#include "desktop/foldersync/foldersync_command_table.hpp"
#include "desktop/general/general_command_table.hpp"
#include "desktop/history/history_command_table.hpp"
#include "desktop/mesh/membership_commands.hpp"
#include "desktop/pairing/lan_setup_probes.hpp"
#include "desktop/settings/settings_command_table.hpp"
#include "desktop/sync/sync_command_table.hpp"
#include "desktop/vault/vault_command_table.hpp"

namespace {

using kst::desktop::commands::CommandEntry;

// A row keeps only the address of what it runs against, and its decoder never reaches it: the
// families are built over storage that holds no object, and only their decoders are called.
template <class T>
T& never_reached() {
  alignas(T) static unsigned char storage[sizeof(T)];
  return *reinterpret_cast<T*>(storage);
}

std::vector<CommandEntry> every_command_entry() {
  namespace d = kst::desktop;
  std::vector<std::vector<CommandEntry>> families = {
      d::app::shell_command_entries(never_reached<d::app::ShellCommandHost>()),
      d::sync::sync_command_entries(never_reached<d::sync::SyncEngineHost>()),
      d::vault::vault_command_entries(never_reached<d::vault::VaultContext>()),
      d::pairing::lan_probe_command_entries(never_reached<d::pairing::LanProbeContext>()),
      d::mesh::membership_command_entries(never_reached<d::mesh::MembershipContext>()),
      d::input_sharing::control_command_entries(),
      d::sync::folder_choice_command_entries(never_reached<d::general::GeneralRuntime>(),
                                            never_reached<d::sync::SyncEngineHost>()),
      d::history::history_command_entries(never_reached<d::history::HistoryRuntime>(),
                                          never_reached<d::settings::SettingsRuntime>(),
                                          never_reached<d::history::HistoryWindows>()),
      d::settings::settings_command_entries(never_reached<d::settings::SettingsRuntime>(),
                                            never_reached<d::settings::StatusSource>()),
      d::general::dialog_command_entries(never_reached<d::general::GeneralRuntime>()),
      d::general::one_shot_command_entries(never_reached<d::general::OneShotSlots>()),
      d::foldersync::foldersync_command_entries(never_reached<d::foldersync::FolderSyncScheduler>()),
      d::dedupe::dedupe_command_entries(never_reached<d::dedupe::DedupeRuntime>())};
  std::vector<CommandEntry> all;
  for (auto& family : families)
    for (auto& entry : family) all.push_back(std::move(entry));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<CommandEntry> entries = every_command_entry();
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto value = kst::json::parse(text);
  kst::desktop::commands::CommandCall call;
  call.window = "main";
  if (value.ok()) call.args = std::move(value).value();
  call.args_text = text;
  for (const CommandEntry& entry : entries) {
    call.name = entry.name;
    const auto first = entry.decode_args(call);
    const auto again = entry.decode_args(call);
    if (first.ok() != again.ok()) std::abort();
    if (!first.ok() && first.error().message() != again.error().message()) std::abort();
  }
  return 0;
}
