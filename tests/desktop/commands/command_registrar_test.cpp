/*
 * Checks that commands registered family by family end up in one registry, and that a faulty
 * family is refused as a whole. CommandRegistrar takes a family at a time and validates names and
 * handlers; command_registry_from_families does the same for a list of families and returns the
 * finished registry. The real settings family is built over in-memory platform objects, while the
 * other rows are simple entries that do nothing.
 */
#include "desktop/commands/command_registrar.hpp"

#include <gtest/gtest.h>

#include "desktop/settings/settings_command_table.hpp"
#include "platform/memory/autostart_memory.hpp"
#include "platform/memory/global_hotkey_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::commands {
namespace {

// The body only answers ok, since these tests look at the name, the kind and whether a handler is
// present.
CommandEntry registrar_entry(std::string name, CommandDispatch dispatch) {
  return command_entry<CommandNoArgs>(name, dispatch, [](const CommandNoArgs&) { return cmd_ok(); });
}

TEST(CommandRegistrar, RefusesARepeatedNameOrAMissingHandler) {
  struct Case {
    std::vector<std::pair<const char*, CommandDispatch>> family;
    const char* refusal;
  };
  constexpr auto kS = CommandDispatch::kSync;
  // The name alone decides what counts as a repeat: render_qr is refused as asynchronous too,
  // although the registered one is synchronous.
  const Case kCases[] = {
      {{{"control_stop", kS}, {"control_stop", kS}}, "command table: repeated name control_stop"},
      {{{"render_qr", kS}}, "command table: repeated name render_qr"},  // registered by an earlier family
      {{{"render_qr", CommandDispatch::kAsync}}, "command table: repeated name render_qr"},
      {{{"control_status", kS}, {"", kS}}, "command table: an entry without a name"},
  };
  for (const Case& c : kCases) {
    CommandRegistrar r;
    ASSERT_TRUE(r.add({registrar_entry("render_qr", kS)}).ok());
    std::vector<CommandEntry> family;
    for (const auto& [name, kind] : c.family) family.push_back(registrar_entry(name, kind));
    const Status st = r.add(std::move(family));
    ASSERT_FALSE(st.ok()) << c.refusal;
    EXPECT_EQ(st.error().message(), c.refusal);
    // The family with the unnamed entry starts with a valid control_status, and that one is not
    // kept either. The size stays at the single render_qr from before.
    EXPECT_EQ(r.size(), 1u) << "a refused family adds nothing: " << c.refusal;
  }
  CommandRegistrar r;
  CommandEntry no_handler = registrar_entry("control_stop", CommandDispatch::kSync);
  // Cleared by hand, because registrar_entry fills in a handler.
  no_handler.handler = nullptr;
  const Status st = r.add({std::move(no_handler)});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "command table: control_stop has no handler");
}

// The settings family over a runtime of stand-ins; the rows are only built, never run.
struct SettingsRows {
  struct NoStatus final : settings::StatusSource {
    void vault_heal_retry_if_no_proof() override {}
    StatusSnapshot build_status_snapshot() override { return {}; }
  };
  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders = platform::make_memory_known_folders({.config = tmp / "cfg"});
  std::unique_ptr<settings::SettingsStore> store = settings::SettingsStore::open(*folders).value();
  settings::LiveSettings live;
  settings::TrayPauseSlot tray;
  platform::MemoryGlobalHotkey hotkey;
  platform::MemoryAutostart autostart;
  settings::SettingsRuntime rt{*store, live, tray, hotkey, {}, autostart};
  NoStatus status;
  std::vector<CommandEntry> rows() { return settings::settings_command_entries(rt, status); }
};

TEST(CommandRegistrar, FamiliesBuildOneRegistry) {
  SettingsRows settings;
  auto registry = command_registry_from_families({settings.rows(),
                                                  {registrar_entry("check_updates_now", CommandDispatch::kAsync),
                                                   registrar_entry("quit_app", CommandDispatch::kSync)}},
                                                 nullptr);
  ASSERT_TRUE(registry.ok()) << registry.error().message();
  // The expected size is computed from a second call of rows(), so a new settings command does not
  // break the test. The 2 stands for the two single entries added beside it.
  EXPECT_EQ(registry->size(), settings.rows().size() + 2);
  EXPECT_NE(registry->find("set_paused"), nullptr);
  EXPECT_NE(registry->find("check_updates_now"), nullptr);
  EXPECT_EQ(registry->find("get_peers"), nullptr);  // its family is not registered

  // Each family is valid on its own; the repeat appears only when the second is added to the
  // first.
  auto refused = command_registry_from_families(
      {{registrar_entry("quit_app", CommandDispatch::kSync)}, {registrar_entry("quit_app", CommandDispatch::kSync)}},
      nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "command table: repeated name quit_app");
}

}  // namespace
}  // namespace kst::desktop::commands
