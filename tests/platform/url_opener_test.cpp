#include "platform/url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::platform {
namespace {

using namespace std::chrono_literals;

// A launcher that writes its arguments, each in brackets, to `record` once it ran.
std::filesystem::path recording_launcher(const test::TempDir& tmp, const std::filesystem::path& record) {
  const auto launcher = tmp / "opener";
  test::write_file(launcher, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record.string() +
                                 ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
  ::chmod(launcher.c_str(), 0755);
  return launcher;
}

// A session bus of the test's own that starts nothing for a name no one owns (no service
// folders), as the environment's bus while it lives; the stand-in file manager on it when asked.
struct PrivateSessionBus {
  test::TempDir dir;
  std::optional<test::ChildProcess> daemon;
  std::optional<test::ChildProcess> file_manager;
  std::optional<test::ScopedEnv> env;

  bool start(bool with_file_manager, std::string* why) {
    const auto socket = dir / "bus";
    test::write_file(
        dir / "bus.conf",
        "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
            "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>");
    daemon = test::ChildProcess::start(
        {{"dbus-daemon", "--config-file=" + (dir / "bus.conf").string(), "--nofork", "--print-address=1"},
         {"PATH=/usr/bin:/bin"},
         dir / "bus.address",
         dir / "bus.log",
         std::nullopt});
    if (!daemon || !test::wait_until([&] { return std::filesystem::exists(socket); }, 10s)) {
      *why = "dbus-daemon did not come up: " + test::read_file(dir / "bus.log");
      return false;
    }
    const std::string address = "unix:path=" + socket.string();
    env.emplace("DBUS_SESSION_BUS_ADDRESS", address);
    if (!with_file_manager) return true;
    file_manager = test::ChildProcess::start({{KST_FILE_MANAGER_STAND_IN},
                                              {"DBUS_SESSION_BUS_ADDRESS=" + address},
                                              dir / "fm.out",
                                              dir / "fm.err",
                                              std::nullopt});
    if (!file_manager || !test::wait_until([&] { return shown().find("ready\n") != std::string::npos; }, 10s)) {
      *why = "the stand-in file manager did not come up: " + test::read_file(dir / "fm.err");
      return false;
    }
    return true;
  }
  std::string shown() const {
    return std::filesystem::exists(dir / "fm.out") ? test::read_file(dir / "fm.out") : std::string();
  }
};

TEST(LinuxUrlOpener, StartsTheLauncherWithTheTargetAsOneArgument) {
  test::TempDir tmp;
  const auto record = tmp / "args";
  auto opener = make_linux_url_opener(recording_launcher(tmp, record).string());
  ASSERT_TRUE(opener->open("/tmp/a folder/$(touch x); b.txt").ok());
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
  EXPECT_EQ(test::read_file(record), "[/tmp/a folder/$(touch x); b.txt]");
}

// The launcher's answer is the opener's: a missing launcher, or one that found nothing to open
// the target with (xdg-open's 3) or failed, fails; one still running when the wait ends runs its
// handler in the foreground, which opened.
TEST(LinuxUrlOpener, TheLaunchersExitStatusIsTheAnswer) {
  auto missing = make_linux_url_opener("/nonexistent/kst-opener");
  EXPECT_FALSE(missing->open("https://example.org/").ok());
  test::TempDir tmp;
  struct Case {
    std::string body;
    bool opened;
    std::string message;
  };
  const Case cases[] = {
      {"exit 0", true, ""},
      {"exit 3", false, "no program on this computer opens it"},
      {"exit 4", false, "could not open it (exit status 4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto launcher = tmp / "launcher";
    test::write_file(launcher, "#!/bin/sh\n" + c.body + "\n");
    ::chmod(launcher.c_str(), 0755);
    const auto st = make_linux_url_opener(launcher.string())->open("mailto:a@example.org");
    EXPECT_EQ(st.ok(), c.opened);
    if (!st.ok()) {
      EXPECT_NE(st.error().message().find(c.message), std::string::npos) << st.error().message();
    }
  }
  // Blocks on a pipe until the test writes to it: still running when the short wait ends.
  const auto fifo = tmp / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto holding = tmp / "holding";
  test::write_file(holding, "#!/bin/sh\nread line < '" + fifo.string() + "'\nexit 3\n");
  ::chmod(holding.c_str(), 0755);
  EXPECT_TRUE(
      make_linux_url_opener(holding.string(), std::chrono::milliseconds(200))->open("mailto:a@example.org").ok());
  test::write_file(fifo, "go\n");
}

// xdg-open itself, on data and config folders that register no program: a mail link and a folder
// have nothing to open them, which is said; with a stand-in mail program registered as the desktop
// does (a desktop entry naming the mailto scheme), the link reaches it.
TEST(LinuxUrlOpener, XdgOpenWithoutAHandlerFailsAndWithOneOpens) {
  if (!test::find_program("xdg-open")) GTEST_SKIP() << "xdg-open is not installed (package xdg-utils)";
  test::TempDir tmp;
  for (const char* d : {"data", "config", "share", "xdg"}) std::filesystem::create_directories(tmp / d);
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"XDG_DATA_HOME", (tmp / "data").string()},
           {"XDG_DATA_DIRS", (tmp / "share").string()},
           {"XDG_CONFIG_HOME", (tmp / "config").string()},
           {"XDG_CONFIG_DIRS", (tmp / "xdg").string()},
           // xdg-open asks the desktop's handlers only where a display is named; no browser either.
           {"DISPLAY", ":kst-no-display"},
           {"BROWSER", "false"},
           {"XDG_CURRENT_DESKTOP", std::nullopt},
           {"DESKTOP_SESSION", std::nullopt},
           {"KDE_FULL_SESSION", std::nullopt},
           {"GNOME_DESKTOP_SESSION_ID", std::nullopt}})
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  auto opener = make_linux_url_opener();
  const auto mail = opener->open("mailto:a@example.org?subject=hi");
  ASSERT_FALSE(mail.ok());
  EXPECT_NE(mail.error().message().find("no program on this computer opens it"), std::string::npos)
      << mail.error().message();
  EXPECT_FALSE(opener->open(tmp.path().string()).ok());

  const auto record = tmp / "args";
  const auto handler = recording_launcher(tmp, record);
  std::filesystem::create_directories(tmp / "data" / "applications");
  test::write_file(tmp / "data" / "applications" / "kst-mail.desktop",
                   "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + handler.string() +
                       " %u\nMimeType=x-scheme-handler/mailto;\n");
  ASSERT_TRUE(opener->open("mailto:a@example.org?subject=hi").ok());
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }, 10s));
  EXPECT_EQ(test::read_file(record), "[mailto:a@example.org?subject=hi]");
}

// The file is shown selected by the session's file manager, named as a file URI; the folder is not
// opened besides.
TEST(LinuxUrlOpener, ARevealAsksTheSessionsFileManagerToShowTheFile) {
  if (!test::find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  PrivateSessionBus bus;
  std::string why;
  ASSERT_TRUE(bus.start(true, &why)) << why;
  const auto record = bus.dir / "args";
  auto opener = make_linux_url_opener(recording_launcher(bus.dir, record).string());
  const auto log = bus.dir / "logs dir" / "kestralon.log";
  ASSERT_TRUE(opener->reveal(log).ok());
  ASSERT_TRUE(test::wait_until([&] { return bus.shown().find("shown ") != std::string::npos; }, 10s)) << bus.shown();
  EXPECT_NE(bus.shown().find("shown file://" + (bus.dir / "logs%20dir" / "kestralon.log").string() + "\n"),
            std::string::npos)
      << bus.shown();
  EXPECT_FALSE(std::filesystem::exists(record));
}

// Where no file manager answers (none on the bus, or no bus at all), the folder opens as before.
TEST(LinuxUrlOpener, ARevealWithoutAFileManagerOpensTheFolder) {
  if (!test::find_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  for (const bool bus_there : {true, false}) {
    SCOPED_TRACE(bus_there ? "a bus without a file manager" : "no bus");
    PrivateSessionBus bus;
    std::string why;
    if (bus_there) {
      ASSERT_TRUE(bus.start(false, &why)) << why;
    } else {
      bus.env.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (bus.dir / "no-bus").string());
    }
    const auto record = bus.dir / "args";
    auto opener = make_linux_url_opener(recording_launcher(bus.dir, record).string());
    ASSERT_TRUE(opener->reveal(bus.dir / "logs" / "kestralon.log").ok());
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }, 10s));
    EXPECT_EQ(test::read_file(record), "[" + (bus.dir / "logs").string() + "]");
  }
  // Nothing to open the folder with either: the failure.
  auto none = make_linux_url_opener("/nonexistent/kst-opener");
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::string("unix:path=/nonexistent/kst-bus"));
  EXPECT_FALSE(none->reveal("/tmp/kestralon.log").ok());
}

}  // namespace
}  // namespace kst::platform
