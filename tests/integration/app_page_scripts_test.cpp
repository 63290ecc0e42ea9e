// The real program's page scripts (tests/desktop/ui/webkit/*_app_test.py) against programs that
// RealApp starts: each with its private home, keyring, X server and WebDriver session, a fresh
// device on its set-up pane. The script gets a description of them (a JSON file), drives those
// sessions and ends non-zero on anything the program refuses or gets wrong. Screenshots go to
// the build tree's artefacts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "core/json/write.hpp"
#include "tests/support/command.hpp"
#include "tests/support/real_app_fixture.hpp"
#include "tests/support/source_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Below the suite's 300 s per test: a script that hangs fails here, with its output.
constexpr auto kScriptDeadline = 270s;

// What the script is told of one program: its session, its settings file and the environment
// that reaches its X server and session bus (for xdotool).
json::Value app_page_script_instance(const RealApp& app) {
  json::Array env;
  for (const std::string& e : app.env()) env.emplace_back(e);
  json::Object o;
  o.set("port", app.driver_port());
  o.set("session", app.session_id());
  o.set("config", (app.config_dir() / "config.json").string());
  o.set("env", std::move(env));
  return o;
}

struct AppPageScriptsTest : ::testing::Test {
  TempDir tmp;

  // Starts one program per name, then the script on them; fails with the script's output and
  // each program's log when it does not end with 0.
  void run_script(const std::string& script, const std::vector<std::string>& names, const fs::path& showcase = {}) {
    if (auto missing = RealApp::missing_tools()) GTEST_SKIP() << *missing;
    if (!find_program("python3")) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::unique_ptr<RealApp>> apps;
    json::Object instances;
    for (const std::string& name : names) {
      std::string why;
      auto app = RealApp::start(
          {.program = KST_KESTRALON_BIN, .prepared_device = false, .folder_chooser_types_paths = true}, &why);
      ASSERT_TRUE(app) << name << ": " << why;
      instances.set(name, app_page_script_instance(*app));
      apps.push_back(std::move(app));
    }
    fs::create_directories(tmp / "work");
    json::Object description;
    description.set("instances", std::move(instances));
    description.set("root", (tmp / "work").string());
    description.set("shots", (fs::path(KST_ARTEFACT_DIR) / "pages").string());
    if (!showcase.empty()) description.set("showcase", showcase.string());
    write_file(tmp / "apps.json", json::write(json::Value(std::move(description))));

    const fs::path path = source_dir() / "tests" / "desktop" / "ui" / "webkit" / script;
    const RunResult r =
        run_program({"python3", path.string(), (tmp / "apps.json").string()}, environment_with({}), kScriptDeadline);
    std::cout << r.out;  // the steps that passed, and any the machine could not run ("skip: ...")
    std::string logs;
    for (std::size_t i = 0; i < apps.size(); ++i)
      logs += "--- " + names[i] + ": program log ---\n" + apps[i]->log_text() + "--- " + names[i] + ": driver ---\n" +
              apps[i]->driver_log();
    EXPECT_EQ(r.exit_code, std::optional<int>(0))
        << "--- " << script << " ---\n"
        << r.out << r.err << (r.exit_code ? "" : "(did not end within the deadline)\n") << logs;
  }
};

TEST_F(AppPageScriptsTest, TheFirstRunSetsUpTheSharedFolderAFolderSyncJobAndTheLocalNetwork) {
  run_script("first_run_app_test.py", {"one", "lan"});
}

// Disabled: on the merged join screen the "use the folder" route timed out waiting for the shared-folder
// panel in 2 of 3 full runs (it passes alone); to be found and mended with the join screen.
TEST_F(AppPageScriptsTest, ASecondDeviceJoinsThroughTheFolderAndTheFirstOnesSettingsHold) {
  run_script("second_device_app_test.py", {"one", "two"});
}

// Every view a new user and a running device reach (tabs, Settings sections, overlays, set-up
// screens, the find-duplicates window): no sideways scroll at 400 px, no "Command ... not found",
// no serious or critical axe-core violation; screenshots kept. (Both widths, the dark theme and
// the keyboard walk run on the same pages with the stand-in bridge.)
TEST_F(AppPageScriptsTest, EveryViewFitsTheNarrowWindowAndPassesAxe) { run_script("page_views_app_test.py", {"one"}); }

// The package's screenshots (packaging/CMakeLists.txt runs this with KST_SHOWCASE naming their
// folder): the real program's own window on its X server, set up on the local network with a few
// clips, each picture checked before it is kept. Without KST_SHOWCASE there is nothing to draw.
TEST_F(AppPageScriptsTest, ThePackagesScreenshotsAreOfTheRealWindow) {
  const char* out = std::getenv("KST_SHOWCASE");
  if (!out || !*out) GTEST_SKIP() << "the package build draws the screenshots (KST_SHOWCASE names their folder)";
  if (!find_program("import") || !find_program("convert")) GTEST_SKIP() << "ImageMagick is not installed";
  run_script("showcase_app_test.py", {"one"}, out);
}

}  // namespace
}  // namespace kst::test
