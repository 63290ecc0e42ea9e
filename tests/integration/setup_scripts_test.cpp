// The set-up scripts in a copy of their own folder, with npm stood in for by a script that notes
// each call: scripts/setup-deps (which scripts/run and scripts/package run) installs nothing only
// the tests use, and scripts/test-tools (which scripts/test runs) installs the page checks' npm
// tools once per lockfile, with npm's notice of a newer npm off.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/child_process.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SetupScripts, OnlyTheTestsToolsStepRunsNpmAndItsUpgradeNoticeIsOff) {
  TempDir tmp;
  const fs::path tree = tmp / "tree";
  fs::create_directories(tree / "scripts");
  fs::create_directories(tree / "tests" / "desktop" / "ui" / "a11y");
  for (const char* script : {"setup-deps", "test-tools"})
    fs::copy_file(source_dir() / "scripts" / script, tree / "scripts" / script);
  // One package every machine has: the scripts find nothing to install from the system.
  write_file(tree / "scripts" / "packages.txt", "bash  # the shell\n");
  for (const char* file : {"package.json", "package-lock.json"})
    fs::copy_file(source_dir() / "tests" / "desktop" / "ui" / "a11y" / file,
                  tree / "tests" / "desktop" / "ui" / "a11y" / file);
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  const fs::path calls = tmp / "npm-calls";
  write_file(bin / "npm", "#!/bin/sh\necho \"$* notifier=$npm_config_update_notifier\" >>" + calls.string() +
                              "\nmkdir -p node_modules && touch node_modules/.package-lock.json\n");
  fs::permissions(bin / "npm", fs::perms::owner_all);
  const auto env = environment_with({{"PATH", bin.string() + ":" + std::string(std::getenv("PATH"))}});

  const RunResult deps = run_program({(tree / "scripts" / "setup-deps").string()}, env, 60s);
  EXPECT_EQ(deps.exit_code, std::optional<int>(0)) << deps.out << deps.err;
  EXPECT_EQ(deps.out + deps.err, "");
  EXPECT_FALSE(fs::exists(calls)) << read_file(calls);

  for (int run = 0; run < 2; ++run) {  // the second finds the tools in place
    const RunResult tools = run_program({(tree / "scripts" / "test-tools").string()}, env, 60s);
    EXPECT_EQ(tools.exit_code, std::optional<int>(0)) << tools.out << tools.err;
    EXPECT_EQ(tools.err, "");
  }
  ASSERT_TRUE(fs::exists(calls));
  EXPECT_EQ(read_file(calls), "ci --no-audit --no-fund --loglevel=error notifier=false\n");
}

}  // namespace
}  // namespace kst::test
