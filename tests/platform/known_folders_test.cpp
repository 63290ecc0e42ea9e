#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const std::string& k) -> std::optional<std::string> {
    auto it = vars.find(k);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(KnownFolders, FollowsXdgVariablesAndDefaults) {
  auto kf = make_linux_known_folders(env_of({{"HOME", "/home/ada"}}));
  EXPECT_EQ(kf->home_dir(), "/home/ada");
  EXPECT_EQ(kf->config_dir(), "/home/ada/.config/kestralon");
  EXPECT_EQ(kf->data_dir(), "/home/ada/.local/share/kestralon");
  EXPECT_EQ(kf->downloads_dir(), "/home/ada/Downloads");
  EXPECT_EQ(kf->state_dir(), "/home/ada/.local/state/kestralon");

  auto x = make_linux_known_folders(env_of({{"HOME", "/home/ada"},
                                            {"XDG_CONFIG_HOME", "/cfg"},
                                            {"XDG_DATA_HOME", "/data"},
                                            {"XDG_DOWNLOAD_DIR", "/dl"},
                                            {"XDG_STATE_HOME", "/st"}}));
  EXPECT_EQ(x->state_dir(), "/st/kestralon");
  EXPECT_EQ(x->config_dir(), "/cfg/kestralon");
  EXPECT_EQ(x->data_dir(), "/data/kestralon");
  EXPECT_EQ(x->downloads_dir(), "/dl");
}

TEST(KnownFolders, IgnoresRelativeOrEmptyValuesAndHasNoneWithoutHome) {
  auto kf = make_linux_known_folders(
      env_of({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/cfg"}, {"XDG_DATA_HOME", ""}, {"XDG_DOWNLOAD_DIR", "dl"}}));
  EXPECT_EQ(kf->config_dir(), "/h/.config/kestralon");
  EXPECT_EQ(kf->data_dir(), "/h/.local/share/kestralon");
  EXPECT_EQ(kf->downloads_dir(), "/h/Downloads");

  auto none = make_linux_known_folders(env_of({{"HOME", "relative"}}));
  EXPECT_EQ(none->home_dir(), std::nullopt);
  EXPECT_EQ(none->config_dir(), std::nullopt);
  EXPECT_EQ(none->data_dir(), std::nullopt);
  EXPECT_EQ(none->downloads_dir(), std::nullopt);

  auto xdg_only = make_linux_known_folders(env_of({{"XDG_DATA_HOME", "/d"}}));
  EXPECT_EQ(xdg_only->data_dir(), "/d/kestralon");
}

TEST(KnownFolders, ReadsTheDownloadEntryOfUserDirs) {
  kst::test::TempDir t;
  kst::test::write_file(t / "user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
  auto kf = make_linux_known_folders(env_of({{"HOME", "/home/z"}, {"XDG_CONFIG_HOME", t.path().string()}}));
  EXPECT_EQ(kf->downloads_dir(), "/home/z/Telechargements");
}

TEST(KnownFolders, MemoryImplementationAnswersWhatItWasGiven) {
  auto kf = make_memory_known_folders({.home = "/m", .config = "/m/c", .data = std::nullopt, .downloads = "/m/d"});
  EXPECT_EQ(kf->config_dir(), "/m/c");
  EXPECT_EQ(kf->data_dir(), std::nullopt);
}

}  // namespace
}  // namespace kst::platform
