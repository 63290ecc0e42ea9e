// The kestralon program itself, started as real processes with a private home.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "core/json/record.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x_windows.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace kst::desktop::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

struct ProgramFixture : ::testing::Test {
  test::TempDir tmp;
  fs::path data = tmp / "data" / "kestralon";
  fs::path log_path = data / "logs" / "kestralon.log";

  void SetUp() override {
    fs::create_directories(tmp / "run");
    ::chmod((tmp / "run").c_str(), 0700);
    fs::create_directories(tmp / "home");
  }
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (tmp / "home").string(),
            "XDG_RUNTIME_DIR=" + (tmp / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp / "config").string(),
            "XDG_DATA_HOME=" + (tmp / "data").string(),
            "XDG_STATE_HOME=" + (tmp / "state").string()};
  }
  std::optional<test::ChildProcess> start(const std::string& name, std::vector<std::string> args = {}) {
    args.insert(args.begin(), KST_KESTRALON_BIN);
    return test::ChildProcess::start({args, env(), tmp / (name + ".out"), tmp / (name + ".err"), {}});
  }
  std::string log_text() const { return fs::exists(log_path) ? test::read_file(log_path) : ""; }
  bool log_has(const std::string& s) const { return log_text().find(s) != std::string::npos; }
  // The log's texts without their time stamps.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    std::string all = log_text();
    std::size_t pos = 0;
    while (pos < all.size()) {
      auto nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl - pos);
      out.push_back(line.substr(line.find(' ') + 1));
      pos = nl + 1;
    }
    return out;
  }
  // A private X server; the test fails with the reason when none can be started.
  std::unique_ptr<test::XvfbFixture> start_display() {
    std::string why;
    auto x = test::XvfbFixture::start(&why);
    EXPECT_TRUE(x) << why;
    return x;
  }
  // The private home's variables with a display of its own and no session bus.
  std::vector<std::string> x_env(const test::XvfbFixture& x) const {
    auto vars = env();
    vars.push_back("DISPLAY=" + x.display());
    vars.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    vars.push_back("NO_AT_BRIDGE=1");
    vars.push_back(test::kCpuRenderingEnv);
    return vars;
  }
  std::optional<test::ChildProcess> start_with(const std::vector<std::string>& vars) {
    return test::ChildProcess::start({{KST_KESTRALON_BIN}, vars, tmp / "x.out", tmp / "x.err", {}});
  }
  static int quit(test::ChildProcess& p) {
    ::kill(p.pid(), SIGTERM);
    return p.wait_for(seconds(20)).value_or(-1);
  }
};

TEST_F(ProgramFixture, VersionPrintsAndExits) {
  auto r = test::run_program({KST_KESTRALON_BIN, "--version"}, env(), seconds(20));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind(std::string("Kestralon ") + KST_VERSION + "\n", 0), 0u);
  EXPECT_FALSE(fs::exists(log_path));
}

TEST_F(ProgramFixture, ASecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  // The folder-sync scheduler logs its start from its own thread, at no fixed place among these.
  auto first_lines = log_texts();
  std::erase(first_lines, "folder sync scheduler started");
  // So does the clipboard's connection, from its own thread.
  std::erase_if(first_lines, [](const std::string& t) { return t.rfind("clipboard unavailable (", 0) == 0; });
  first_lines.resize(5);
  EXPECT_EQ(first_lines, (std::vector<std::string>{"kestralon-desktop v0.21.56 starting", "clipboard backend: native",
                                                   "swept 0 materialized files", "no display: running without windows",
                                                   "not configured yet; opening setup window"}));

  auto second = test::run_program({KST_KESTRALON_BIN, "kestralon://link?code=X"}, env(), seconds(30));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_NE(second.err.find("] handed this launch to the running copy\n"), std::string::npos) << second.err;
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("second launch attempt; focusing existing window"); }, seconds(30)));
  // The second copy wrote only its version lines and the hand-over line; it touched no settings.
  const auto texts = log_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "kestralon-desktop v0.21.56 starting"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "swept 0 materialized files"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "second launch attempt; focusing existing window"), 1);

  // The picker link, which a desktop's own shortcut runs where the session has no global ones.
  auto picker = test::run_program({KST_KESTRALON_BIN, "kestralon://picker"}, env(), seconds(30));
  EXPECT_EQ(picker.exit_code, 0);
  EXPECT_TRUE(test::wait_until(
      [&] { return log_has("second launch: the picker link; showing or hiding the picker"); }, seconds(30)))
      << log_text();

  // No display, no shortcut: expected, so said plainly and never as an error.
  ASSERT_TRUE(test::wait_until(
      [&] { return log_has("hotkey 'CmdOrCtrl+Shift+V' not registered: global shortcuts are not available"); },
      seconds(30)));
  EXPECT_FALSE(log_has("error: register hotkey")) << log_text();

  // Without a display the program runs until asked to quit, and SIGTERM takes the quit path.
  EXPECT_TRUE(first->running());
  EXPECT_EQ(quit(*first), 0);
}

TEST_F(ProgramFixture, UnderAnXServerTheSetUpRunsAndTheStartUpUpdateCheckOnlyLogs) {
  auto x = start_display();
  ASSERT_TRUE(x);
  const auto vars = x_env(*x);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  // The build has no update server: the check 15 s after the set-up says so and nothing else.
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("update check: Updater does not have any endpoints set."); }, seconds(60)));
  EXPECT_FALSE(log_has("panicked"));
  EXPECT_TRUE(p->running());
  EXPECT_EQ(quit(*p), 0);
}

// The windows run in a process of their own, the program file started again: the program maps no
// web view library, closing the last window ends that process, and reopening from the tray (a
// second launch) starts a new one.
TEST_F(ProgramFixture, TheWindowsRunInAProcessOfTheirOwnThatEndsWithTheLastWindow) {
  auto x = start_display();
  ASSERT_TRUE(x);
  const auto vars = x_env(*x);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  const auto loads = [&] {
    const auto texts = log_texts();
    return std::count(texts.begin(), texts.end(), "ui page load: window=main event=Finished");
  };
  const auto window_process = [&]() -> std::optional<pid_t> {
    for (pid_t pid : test::process_tree(p->pid())) {
      const std::string cmdline = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (pid != p->pid() && cmdline.find("--window-host") != std::string::npos) return pid;
    }
    return std::nullopt;
  };
  const auto maps_webkit = [](pid_t pid) {
    return test::read_file("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk") != std::string::npos;
  };
  ASSERT_TRUE(test::wait_until([&] { return loads() == 1; }, seconds(60))) << log_text();
  const auto first = window_process();
  ASSERT_TRUE(first);
  EXPECT_TRUE(maps_webkit(*first));
  EXPECT_FALSE(maps_webkit(p->pid()));
  // It was started with none of the program's open files (its stores, its log).
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(*first) + "/fd", ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    EXPECT_FALSE(target.starts_with(data.string())) << target;
  }

  ASSERT_TRUE(test::x_close_window(x->display(), "Kestralon"));
  ASSERT_TRUE(test::wait_until([&] { return !window_process() && ::kill(*first, 0) != 0; }, seconds(30)));
  EXPECT_TRUE(log_has("ui window: destroyed"));
  EXPECT_TRUE(p->running());
  EXPECT_FALSE(maps_webkit(p->pid()));

  auto again = test::run_program({KST_KESTRALON_BIN}, vars, seconds(30));
  EXPECT_EQ(again.exit_code, 0) << again.err;
  ASSERT_TRUE(test::wait_until([&] { return loads() == 2; }, seconds(60))) << log_text();
  const auto second = window_process();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(quit(*p), 0);
  EXPECT_TRUE(test::wait_until([&] { return ::kill(*second, 0) != 0; }, seconds(10)));
}

// A Wayland socket that accepts and never answers (a hung compositor) holds up neither the start
// nor a quit asked for while the clipboard is still being reached.
TEST_F(ProgramFixture, ASilentWaylandSocketHoldsUpNeitherTheStartNorTheQuit) {
  const fs::path socket_path = tmp / "run" / "wayland-silent";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.string().size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  auto vars = env();
  vars.push_back("WAYLAND_DISPLAY=wayland-silent");
  for (int run = 0; run < 2; ++run) {
    auto p = test::ChildProcess::start({{KST_KESTRALON_BIN}, vars, tmp / "silent.out", tmp / "silent.err", {}});
    ASSERT_TRUE(p);
    ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)))
        << log_text();
    if (run == 0) {
      // Asked to quit while the clipboard is still being reached.
      const auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(quit(*p), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(15));
      fs::remove(log_path);
      continue;
    }
    // The next start says why there is no clipboard, and keeps running until asked to quit.
    ASSERT_TRUE(test::wait_until(
        [&] {
          return log_has(
              "clipboard unavailable (no X display: a Wayland session without XWayland. The Wayland "
              "clipboard could not start (no Wayland display: the compositor on wayland-silent did not "
              "answer within 5 s)");
        },
        seconds(30)))
        << log_text();
    EXPECT_TRUE(p->running());
    EXPECT_EQ(quit(*p), 0);
  }
  ::close(fd);
}

// The X server going away under a running program ends it through its quit path, with a line in
// the log, instead of GTK ending the process on the spot.
TEST_F(ProgramFixture, LosingTheXServerEndsTheProgramInOrder) {
  auto x = start_display();
  ASSERT_TRUE(x);
  auto p = start_with(x_env(*x));
  ASSERT_TRUE(p);
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("clipboard: X11 clipboard on display " + x->display()); }, seconds(30)))
      << log_text();
  // Past the set-up (tray, hotkey): the page the set-up opened has loaded.
  ASSERT_TRUE(test::wait_until([&] { return log_has("event=Finished"); }, seconds(60))) << log_text();
  x.reset();
  const auto code = p->wait_for(seconds(30));
  ASSERT_TRUE(code) << log_text();
  EXPECT_EQ(*code, 0) << log_text() << test::read_file(tmp / "x.err");
  EXPECT_TRUE(log_has("display: the connection to the X server was lost; quitting")) << log_text();
  EXPECT_FALSE(log_has("panicked"));
}

TEST_F(ProgramFixture, UnreadableSettingsEndWithCodeOne) {
  fs::create_directories(tmp / "config" / "kestralon");
  test::write_file(tmp / "config" / "kestralon" / "config.json", "{ not json");
  auto r = test::run_program({KST_KESTRALON_BIN}, env(), seconds(30));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("] error: load config: "), std::string::npos) << r.err;
  EXPECT_TRUE(log_has(" error: load config: "));
}

TEST_F(ProgramFixture, TheNextStartLogsAForcedPanicsMarkerAndDeletesIt) {
  // A panic on a labelled thread, through the program's own hook, writing into the child's folder.
  PanicHookConfig cfg;
  cfg.clock = &system_clock();
  cfg.marker_path = data / "crash.json";
  cfg.version = "0.21.56";
  cfg.capture_backtrace = true;
  std::atomic<bool> quitting{false};
  cfg.quitting = &quitting;
  cfg.pid = 77;
  auto previous = set_panic_hook(make_panic_hook(cfg, nullptr));
  std::thread([] { run_guarded_thread(kThreadBackendWriter, [] { KST_PANIC("forced for the test"); }); }).join();
  set_panic_hook(previous);
  ASSERT_TRUE(fs::exists(data / "crash.json"));

  auto p = start("crashed");
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("swept 0 materialized files") && log_has("crash backtrace: 0: "); },
                               seconds(30)));
  EXPECT_TRUE(log_has(" previous run ended in a panic (v0.21.56); a report is offered\n"));
  const auto texts = log_texts();
  const auto frames = std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("crash backtrace: ", 0) == 0 && t.size() > 17 && std::isdigit(static_cast<unsigned char>(t[17]));
  });
  EXPECT_GE(frames, 1);
  EXPECT_LE(frames, 40);
  EXPECT_FALSE(fs::exists(data / "crash.json"));
  EXPECT_EQ(quit(*p), 0);
}

// A device set up before: its identity and the vault key cached in a private Secret Service, a
// version 3 vault with it as member in a sync folder, and settings that point there. The program
// finds all of it on its own and starts the engine at launch.
TEST_F(ProgramFixture, APreparedSyncFolderAndACachedKeyStartTheEngineAtLaunch) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  const std::string prepared =
      test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data);
  ASSERT_EQ(prepared, "");
  auto vars = env();
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
  auto p = test::ChildProcess::start({{KST_KESTRALON_BIN}, vars, tmp / "eng.out", tmp / "eng.err", {}});
  ASSERT_TRUE(p);
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("engine started at launch") || log_has("engine start:"); }, seconds(60)))
      << log_text();
  EXPECT_TRUE(log_has(" engine started at launch\n")) << log_text();
  // The real clipboard loop runs; without a display it says it captures nothing.
  ASSERT_TRUE(test::wait_until([&] { return log_has("sync loop started, device "); }, seconds(30))) << log_text();
  EXPECT_TRUE(log_has("clipboard unavailable (")) << log_text();
  EXPECT_TRUE(fs::exists(data / "history.db"));
  EXPECT_FALSE(log_has("not configured yet"));
  EXPECT_FALSE(log_has("panicked"));
  EXPECT_TRUE(p->running());
  EXPECT_EQ(quit(*p), 0);
}

TEST_F(ProgramFixture, AFullLogRotatesBeforeTheFirstLine) {
  fs::create_directories(log_path.parent_path());
  test::write_file(log_path, "");
  ASSERT_EQ(::truncate(log_path.c_str(), kLogRotateBytes), 0);
  auto p = start("rotated");
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("swept 0 materialized files"); }, seconds(30)));
  EXPECT_EQ(fs::file_size(log_path.string() + ".1"), kLogRotateBytes);
  EXPECT_EQ(log_texts().front(), "kestralon-desktop v0.21.56 starting");
  EXPECT_EQ(quit(*p), 0);
}

}  // namespace
}  // namespace kst::desktop::app
