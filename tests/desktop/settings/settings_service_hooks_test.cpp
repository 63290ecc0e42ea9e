#include "desktop/settings/settings_service_hooks.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "desktop/settings/app_config.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::settings {
namespace {

namespace fs = std::filesystem;
using Journal = std::vector<std::string>;

// Hears of the saved shortcut; refuses one with the Super key when `refuses` is set.
class ShortcutWatcher final : public service::Service {
 public:
  ShortcutWatcher(std::string name, bool refuses, Journal& journal)
      : name_(std::move(name)), refuses_(refuses), journal_(journal) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> needs() const override { return {}; }
  Status start(service::ServiceContext&) override { return {}; }
  void stop() override { journal_.push_back("stop " + name_); }
  Status settings_verify(const AppConfig&, const AppConfig& after) override {
    if (refuses_ && after.hotkey.find("Super") != std::string::npos)
      return Error("The Super key cannot be used in a shortcut");
    return {};
  }
  void settings_changed(const AppConfig& before, const AppConfig& after) override {
    journal_.push_back("changed " + name_ + " " + before.hotkey + " -> " + after.hotkey);
  }

 private:
  std::string name_;
  bool refuses_;
  Journal& journal_;
};

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SettingsServiceHooks, ARefusedChangeLeavesTheSavedFileAndTheRecordAsTheyWere) {
  test::TempDir tmp;
  auto folders = platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  std::shared_ptr<SettingsStore> store{SettingsStore::open(*folders).value()};
  ASSERT_TRUE(store->change([](AppConfig& c) { c.hotkey = "Ctrl+Alt+K"; }).ok());
  Journal journal;
  service::ServiceContext context;
  context.settings = store;
  service::ServiceList list(std::move(context));
  list.add(std::make_shared<ShortcutWatcher>("tray", false, journal));
  list.add(std::make_shared<ShortcutWatcher>("shortcut", true, journal));
  ASSERT_TRUE(list.start().ok());
  settings_attach_services(*store, list);
  const fs::path config = tmp / "config" / "config.json";
  const std::string saved = file_text(config);

  const Status refused = store->change([](AppConfig& c) { c.hotkey = "Super+K"; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "The Super key cannot be used in a shortcut");
  EXPECT_EQ(file_text(config), saved);
  EXPECT_EQ(store->snapshot()->hotkey, "Ctrl+Alt+K");
  EXPECT_TRUE(journal.empty());

  ASSERT_TRUE(store->change([](AppConfig& c) { c.hotkey = "Ctrl+Shift+V"; }).ok());
  EXPECT_EQ(journal,
            (Journal{"changed tray Ctrl+Alt+K -> Ctrl+Shift+V", "changed shortcut Ctrl+Alt+K -> Ctrl+Shift+V"}));

  // A stopped list is asked nothing.
  list.stop();
  journal.clear();
  EXPECT_TRUE(store->change([](AppConfig& c) { c.hotkey = "Super+K"; }).ok());
  EXPECT_EQ(journal, (Journal{}));
}

}  // namespace
}  // namespace kst::desktop::settings
