// The kestralon program itself, started as real processes with a private home.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include "core/clip/file_list.hpp"
#include "core/clip/png.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store.hpp"
#include "core/store/clip_store_journal.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/app/crash_marker.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"
#include "desktop/icons/window_icon.hpp"
#include "desktop/shell/single_instance.hpp"
#include "kst/version.hpp"
#include "platform/credential_store.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/fake_logind.hpp"
#include "tests/support/kwin_fixture.hpp"
#include "tests/support/late_x_server.hpp"
#include "tests/support/mutter_fixture.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/sqlite_read.hpp"
#include "tests/support/status_notifier_watcher.hpp"
#include "tests/support/sway_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x_windows.hpp"
#include "tests/support/xvfb_fixture.hpp"

// Last: Xlib defines `Status` as a macro, which the project's headers above use as a type.
#include <X11/Xlib.h>
#undef Status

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
  std::ptrdiff_t log_count(const std::string& s) const {
    const auto texts = log_texts();
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.find(s) != std::string::npos; });
  }

  // A session's copies under a compositor, each made by a Wayland app (wl-copy, with `app_env`)
  // that quits while it holds the clipboard: a text, an image and a file, then a restart of the
  // program and one more text. `keeps`: the compositor keeps a copy when its app quits (mutter),
  // and the program must see that copy again (after each quit, and at the restart) without a new
  // clip. Answers the rows history.db holds at the end.
  std::optional<int> copy_script(const std::vector<std::string>& app_env, bool keeps,
                                 const std::function<std::optional<test::ChildProcess>()>& start_program) {
    const fs::path file = tmp / "copied" / "notes.txt";
    fs::create_directories(file.parent_path());
    test::write_file(file, "file body");
    const auto png = clip::png_encode(clip::RgbaImage{3, 2, Bytes(3 * 2 * 4, 0x7f)}).value();
    const struct {
      std::string type, data, captured, seen_again;
    } copies[] = {
        {"text/plain;charset=utf-8", "a copy by an app that quits", "captured text/plain clip",
         "the copy just captured is offered again after its owner quit"},
        {"image/png", std::string(png.begin(), png.end()), "captured image/png clip",
         "the copy just captured is offered again after its owner quit"},
        {"text/uri-list", clip::uri_list_encode(std::vector<std::string>{file.string()}),
         "captured file selection clip", "the file copy just captured is offered again as text"},
    };
    auto p = start_program();
    EXPECT_TRUE(p);
    if (!p) return std::nullopt;
    const auto started = [&](std::ptrdiff_t n) {
      return test::wait_until([&] { return log_count("sync loop started, device ") == n; }, seconds(60)) &&
             test::wait_until(
                 [&] {
                   return log_count("clipboard: X11 clipboard on display") +
                              log_count("clipboard: Wayland clipboard") >=
                          n;
                 },
                 seconds(60));
    };
    EXPECT_TRUE(started(1)) << log_text();
    int step = 0;
    const auto copy = [&](const std::string& type, const std::string& data, const std::string& captured) {
      const fs::path in = tmp / ("copy" + std::to_string(++step));
      test::write_file(in, data);
      const auto before = log_count(captured);
      auto app = test::ChildProcess::start(
          {{"/bin/sh", "-c", "exec wl-copy --foreground --type " + test::shell_quote(type) + " < " + in.string()},
           app_env,
           {},
           tmp / ("copy" + std::to_string(step) + ".err"),
           std::nullopt});
      EXPECT_TRUE(app);
      EXPECT_TRUE(test::wait_until([&] { return log_count(captured) == before + 1; }, seconds(30))) << type << "\n"
                                                                                                    << log_text();
      return app;
    };
    for (const auto& c : copies) {
      SCOPED_TRACE(c.type);
      auto app = copy(c.type, c.data, c.captured);
      if (!app) return std::nullopt;
      // A paste by another app: the compositor takes the copy, as it does before it keeps one.
      (void)test::run_program({"wl-paste", "--no-newline", "--type", c.type}, app_env, seconds(30));
      const auto seen = log_count(c.seen_again);
      app->stop();
      if (keeps) {
        EXPECT_TRUE(test::wait_until([&] { return log_count(c.seen_again) == seen + 1; }, seconds(30))) << log_text();
      }
    }
    EXPECT_EQ(quit(*p), 0);
    p = start_program();
    EXPECT_TRUE(p);
    if (!p) return std::nullopt;
    EXPECT_TRUE(started(2)) << log_text();
    if (keeps) {
      EXPECT_TRUE(test::wait_until([&] { return log_count("captured before the program started") == 1; }, seconds(30)))
          << log_text();
    }
    auto last = copy("text/plain;charset=utf-8", "a copy after the restart", "captured text/plain clip");
    const auto rows = test::sqlite_read(data / "history.db", "SELECT count(*) FROM clips;");
    EXPECT_EQ(quit(*p), 0);
    if (rows.exit_code != 0) return std::nullopt;
    return std::stoi(rows.out);
  }
};

TEST_F(ProgramFixture, VersionPrintsAndExits) {
  auto r = test::run_program({KST_KESTRALON_BIN, "--version"}, env(), seconds(20));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("Kestralon ") + KST_VERSION + "\n");
  EXPECT_FALSE(fs::exists(log_path));
}

// The usage text, the version line and a refused line end the process at once: none starts the
// program, and none reaches the copy that runs.
TEST_F(ProgramFixture, TheCommandLineAnswersHelpAndRefusesWhatItDoesNotKnow) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  struct Case {
    std::string arg;
    int code;
    std::string out, err;  // how each begins
  };
  const std::vector<Case> cases = {
      {"--help", 0, "Usage: kestralon [OPTION]...", ""},
      {"--version", 0, std::string("Kestralon ") + KST_VERSION + "\n", ""},
      {"--bogus", 2, "", "kestralon: unknown option '--bogus'\n\nUsage: kestralon [OPTION]..."},
      {"notes.txt", 2, "", "kestralon: unexpected argument 'notes.txt'\n\nUsage: kestralon"},
      // A terminal's escape codes in a refused argument are shown, not acted on.
      {"--x\x1b]0;owned\x07\x1b[2J\r\xc2\x9b", 2, "",
       "kestralon: unknown option '--x\\x1b]0;owned\\x07\\x1b[2J\\r\\u{9b}'\n\nUsage: kestralon"},
  };
  for (const auto& c : cases) {
    auto r = test::run_program({KST_KESTRALON_BIN, c.arg}, env(), seconds(20));
    EXPECT_EQ(r.exit_code, c.code) << c.arg;
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.arg << ": " << r.out;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.arg << ": " << r.err;
  }
  EXPECT_NE(test::run_program({KST_KESTRALON_BIN, "--help"}, env(), seconds(20)).out.find("  --automation  "),
            std::string::npos);
  const auto texts = log_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "kestralon-desktop v0.21.56 starting"), 1) << log_text();
  EXPECT_FALSE(log_has("second launch attempt")) << log_text();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(quit(*first), 0);
}

TEST_F(ProgramFixture, ASecondLaunchHandsItsArgumentsToTheFirstAndExitsZero) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  // The folder-sync scheduler logs its start from its own thread, at no fixed place among these.
  auto first_lines = log_texts();
  std::erase(first_lines, "folder sync scheduler started");
  // So does the clipboard's connection, from its own thread; the services' start lines have a test
  // of their own.
  std::erase_if(first_lines, [](const std::string& t) {
    return t.rfind("clipboard unavailable (", 0) == 0 || t.rfind("service ", 0) == 0;
  });
  // And the sleep watch's, here without a system bus.
  std::erase_if(first_lines, [](const std::string& t) { return t.rfind("sleep: ", 0) == 0; });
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
  EXPECT_TRUE(test::wait_until([&] { return log_has("second launch: the picker link; showing or hiding the picker"); },
                               seconds(30)))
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

// The start-up logs the program's services once, one line each in the order they started, with
// what each needs: each service after those of its needs the program has.
TEST_F(ProgramFixture, TheLogShowsEachServiceInStartOrderWithWhatItNeeds) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  static const std::regex line(R"(service (\d+)/(\d+) ([a-z_-]+) started; needs (.*))");
  std::vector<std::string> started;
  std::vector<std::vector<std::string>> needs;
  std::size_t count = 0;
  for (const auto& text : log_texts()) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    EXPECT_EQ(std::stoul(m[1]), started.size() + 1) << text;
    count = std::stoul(m[2]);
    started.push_back(m[3]);
    needs.emplace_back();
    const std::string listed = m[4];
    for (std::size_t at = 0; listed != "nothing" && at <= listed.size();) {
      const std::size_t end = std::min(listed.find(", ", at), listed.size());
      needs.back().push_back(listed.substr(at, end - at));
      at = end + 2;
    }
  }
  EXPECT_EQ(started.size(), count) << log_text();
  for (std::size_t i = 0; i < started.size(); ++i)
    for (const auto& need : needs[i]) {
      const auto at = std::find(started.begin(), started.end(), need);
      EXPECT_TRUE(at == started.end() || at < started.begin() + static_cast<std::ptrdiff_t>(i))
          << started[i] << " started before " << need;
    }
  for (const char* name : {"shell", "settings", "history", "sync", "lan_commands", "pairing", "web", "diagnostics"})
    EXPECT_EQ(std::count(started.begin(), started.end(), name), 1) << name << "\n" << log_text();
  EXPECT_EQ(quit(*first), 0);
}

// A connection to the running copy's hand-over socket that anything of this user can open.
int connect_handover_socket(const fs::path& run_dir) {
  const std::string path = (run_dir / "net.vantora.kestralon" / "siw.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Whether the other end has closed the connection (what it wrote first is read and dropped).
bool closed_by_peer(int fd) {
  char buf[256];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EINTR);
  }
}

// Connections to the hand-over socket that never say anything hold up no launch, and the launch
// is acted on once: a picker link started meanwhile is handed over while they are still open,
// and after the running copy has timed every one of them out the picker was toggled once.
TEST_F(ProgramFixture, SilentHandOverConnectionsHoldUpNoLaunchAndEachLinkActsOnce) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  std::vector<int> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(connect_handover_socket(tmp / "run"));
    ASSERT_GE(silent.back(), 0) << i;
  }
  auto picker = test::run_program({KST_KESTRALON_BIN, "kestralon://picker"}, env(), seconds(30));
  EXPECT_EQ(picker.exit_code, 0);
  EXPECT_NE(picker.err.find("] handed this launch to the running copy\n"), std::string::npos) << picker.err;
  EXPECT_EQ(picker.err.find("never answered"), std::string::npos) << picker.err;
  std::size_t still_open = 0;
  for (int fd : silent) still_open += !closed_by_peer(fd);
  EXPECT_EQ(still_open, silent.size()) << "the launch waited for the silent connections to be timed out";
  for (int fd : silent) {
    EXPECT_TRUE(test::wait_until([&] { return closed_by_peer(fd); }, seconds(30)));
    ::close(fd);
  }
  const std::string toggled = "second launch: the picker link; showing or hiding the picker";
  ASSERT_TRUE(test::wait_until([&] { return log_has(toggled); }, seconds(30))) << log_text();
  const auto texts = log_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), toggled), 1) << log_text();
  EXPECT_EQ(quit(*first), 0);
}

// A launch whose arguments are over the running copy's bound is refused at once, and the second
// start says so and fails; the running copy acts on none of it.
TEST_F(ProgramFixture, AnOversizedLaunchIsRefusedAtOnceAndTheSecondStartFails) {
  auto first = start("first");
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  // An argument may be up to 128 KiB long; ten of them are over the 1 MiB bound.
  std::vector<std::string> argv = {KST_KESTRALON_BIN};
  for (int i = 0; i < 10; ++i) argv.push_back("kestralon://link?code=" + std::string(110 * 1024, 'a' + i));
  auto second = test::run_program(argv, env(), seconds(30));
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("] error: the running copy refused this launch (the message is over 1048576 bytes); "
                            "nothing was handed over\n"),
            std::string::npos)
      << second.err.substr(0, 4096);
  EXPECT_EQ(second.err.find("never answered"), std::string::npos);
  EXPECT_EQ(second.err.find("handed this launch"), std::string::npos);
  // A launch after it is taken as ever, and it is the only one the running copy saw.
  auto after = test::run_program({KST_KESTRALON_BIN}, env(), seconds(30));
  EXPECT_EQ(after.exit_code, 0);
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("second launch attempt; focusing existing window"); }, seconds(30)));
  const auto texts = log_texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "second launch attempt; focusing existing window"), 1);
  EXPECT_EQ(quit(*first), 0);
}

// Out of descriptors, with a launch waiting at the hand-over socket, the program pauses its
// accepting instead of spinning on it, says so once, and takes the launch once descriptors free.
// It starts under a low limit, as a user's session may set one, and the limit is then lowered to
// what it holds.
TEST_F(ProgramFixture, OutOfDescriptorsAWaitingLaunchCostsNoSpinAndIsTakenOnceDescriptorsFree) {
  auto first = test::ChildProcess::start(
      {{"/usr/bin/prlimit", "--nofile=64", KST_KESTRALON_BIN}, env(), tmp / "first.out", tmp / "first.err", {}});
  ASSERT_TRUE(first);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)))
      << log_text() << test::read_file(tmp / "first.err");
  const pid_t pid = first->pid();
  // The lowest descriptor number it does not hold: with the limit there, it can open none.
  std::set<int> held;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    held.insert(std::stoi(e.path().filename().string()));
  int lowest_free = 0;
  while (held.count(lowest_free)) ++lowest_free;
  const rlimit exhausted{static_cast<rlim_t>(lowest_free), 64};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);

  const int launch = connect_handover_socket(tmp / "run");
  ASSERT_GE(launch, 0);
  const std::string message = shell::handover_message_build("/", {KST_KESTRALON_BIN, "kestralon://picker"});
  ASSERT_EQ(::send(launch, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
  ::shutdown(launch, SHUT_WR);
  const std::string failing =
      "single instance: cannot accept connections (Too many open files); trying again with a pause";
  // The log file stays open, so the shortage costs it no line.
  const auto times_logged = [&](const std::string& text) {
    const auto texts = log_texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  };
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const auto ticks_before = test::process_cpu_ticks(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(seconds(1));
  const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double busy = static_cast<double>(test::process_cpu_ticks(pid) - ticks_before) / ticks_per_second / wall;
  EXPECT_LT(busy, 0.25) << "of a core, with a launch waiting at the socket";
  EXPECT_TRUE(test::wait_until([&] { return times_logged(failing) > 0; }, seconds(10)))
      << test::read_file(tmp / "first.err") << log_text();
  EXPECT_EQ(times_logged(failing), 1u);
  EXPECT_FALSE(log_has("second launch"));

  const rlimit restored{64, 64};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &restored, nullptr), 0);
  EXPECT_TRUE(test::wait_until([&] { return closed_by_peer(launch); }, seconds(10)));
  ::close(launch);
  EXPECT_TRUE(test::wait_until([&] { return log_has("second launch: the picker link; showing or hiding the picker"); },
                               seconds(10)))
      << log_text();
  EXPECT_TRUE(log_has("single instance: accepting connections again")) << log_text();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(quit(*first), 0);
}

TEST_F(ProgramFixture, UnderAnXServerTheSetUpRunsAndQuitsInOrder) {
  auto x = start_display();
  ASSERT_TRUE(x);
  const auto vars = x_env(*x);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)));
  ASSERT_TRUE(test::wait_until([&] { return log_has("ui page load: window=main event=Finished"); }, seconds(30)));
  // The build has no update server: there is nothing to check, and the log says nothing of it.
  EXPECT_FALSE(log_has("update check:"));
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
  // A dock groups the window under the program's desktop entry (its StartupWMClass) and shows
  // the program's icon, though the process was started as /proc/self/exe.
  const auto names = test::x_window_names(x->display(), "Kestralon");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->instance, "kestralon");
  EXPECT_EQ(names->window_class, "kestralon");
  const platform::TrayImage icon = icons::window_icon();
  std::vector<unsigned long> argb = {32, 32};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4)
    argb.push_back(static_cast<unsigned long>(icon.rgba[i + 3]) << 24 | static_cast<unsigned long>(icon.rgba[i]) << 16 |
                   static_cast<unsigned long>(icon.rgba[i + 1]) << 8 | icon.rgba[i + 2]);
  EXPECT_EQ(names->icon, argb);
  // Every window of that process, its toolkit's hidden client leader too, bears the one class.
  const auto classes = test::x_window_classes_of(x->display(), *first);
  EXPECT_GE(classes.size(), 2u);
  for (const auto& c : classes) EXPECT_EQ(c, "kestralon/kestralon");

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

// The picker that the window manager closes only hides: the next show is the same page in the
// same window process, which the program lets go once nothing has shown for the keep time
// (shortened here through the program's own variable).
TEST_F(ProgramFixture, APickerShownAgainReusesItsWindowProcessUntilTheKeepTimeLetsItGo) {
  auto x = start_display();
  ASSERT_TRUE(x);
  auto vars = x_env(*x);
  vars.push_back("KESTRALON_WINDOW_KEEP_S=8");
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  const auto loads = [&](const std::string& window) {
    const auto texts = log_texts();
    return std::count(texts.begin(), texts.end(), "ui page load: window=" + window + " event=Finished");
  };
  const auto window_process = [&]() -> std::optional<pid_t> {
    for (pid_t pid : test::process_tree(p->pid())) {
      const std::string cmdline = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
      if (pid != p->pid() && cmdline.find("--window-host") != std::string::npos) return pid;
    }
    return std::nullopt;
  };
  Display* dpy = ::XOpenDisplay(x->display().c_str());
  ASSERT_NE(dpy, nullptr);
  const auto picker_shows = [&] { return test::x_window_viewable(dpy, "Kestralon Clips"); };
  const auto picker_link = [&] {
    auto r = test::run_program({KST_KESTRALON_BIN, "kestralon://picker"}, vars, seconds(30));
    EXPECT_EQ(r.exit_code, 0) << r.err;
  };
  // The set-up's window, closed: no window, no window process.
  ASSERT_TRUE(test::wait_until([&] { return loads("main") == 1; }, seconds(60))) << log_text();
  ASSERT_TRUE(test::x_close_window(x->display(), "Kestralon"));
  ASSERT_TRUE(test::wait_until([&] { return !window_process(); }, seconds(30)));

  picker_link();
  ASSERT_TRUE(test::wait_until(picker_shows, seconds(60)));
  ASSERT_TRUE(test::wait_until([&] { return loads("picker") == 1; }, seconds(60))) << log_text();
  const auto kept = window_process();
  ASSERT_TRUE(kept);
  ASSERT_TRUE(test::x_close_window(x->display(), "Kestralon Clips"));
  ASSERT_TRUE(test::wait_until([&] { return !picker_shows(); }, seconds(30)));
  EXPECT_EQ(window_process(), kept) << "a hidden picker keeps its process";
  picker_link();
  ASSERT_TRUE(test::wait_until(picker_shows, seconds(30)));
  EXPECT_EQ(window_process(), kept);
  EXPECT_EQ(loads("picker"), 1) << "shown again from its loaded page";

  ASSERT_TRUE(test::x_close_window(x->display(), "Kestralon Clips"));
  EXPECT_TRUE(test::wait_until([&] { return !window_process() && ::kill(*kept, 0) != 0; }, seconds(60)));
  EXPECT_TRUE(log_has("the window process goes: no window has shown for a while"));
  ::XCloseDisplay(dpy);
  EXPECT_TRUE(p->running());
  EXPECT_EQ(quit(*p), 0);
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
  // With an X server beside the silent compositor the windows use it, the window process told so
  // through its own environment: the program's environment is left as it is, since its threads
  // read it by then.
  auto x = start_display();
  ASSERT_TRUE(x);
  auto x_vars = x_env(*x);
  x_vars.push_back("WAYLAND_DISPLAY=wayland-silent");
  fs::remove(log_path);
  auto p = start_with(x_vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(
      test::wait_until([&] { return test::x_window_names(x->display(), "Kestralon").has_value(); }, seconds(60)))
      << log_text();
  EXPECT_TRUE(log_has("display: the windows use the X server on " + x->display())) << log_text();
  EXPECT_EQ(quit(*p), 0);
  ::close(fd);
}

// A program started while its X server does not answer runs on without a tray or windows; once
// the server answers, the tray registers with the panel's watcher and the window the start asked
// for opens, without a restart.
TEST_F(ProgramFixture, ADisplayThatAnswersLateBringsTheTrayAndTheWindow) {
  auto x = start_display();
  ASSERT_TRUE(x);
  test::LateXServer late(x->display());
  ASSERT_FALSE(late.display().empty());
  std::string why;
  fs::create_directories(tmp / "bus");
  auto bus = test::start_session_bus(tmp / "bus", env(), &why);
  ASSERT_TRUE(bus) << why;
  auto watcher = test::StatusNotifierWatcher::start(bus->address, &why);
  ASSERT_TRUE(watcher) << why;
  auto vars = x_env(*x);
  std::erase_if(vars, [](const std::string& v) {
    return v.starts_with("DISPLAY=") || v.starts_with("DBUS_SESSION_BUS_ADDRESS=");
  });
  vars.push_back("DISPLAY=" + late.display());
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(60)))
      << log_text();
  EXPECT_TRUE(log_has("did not answer within 5 s")) << log_text();
  EXPECT_TRUE(watcher->items().empty());
  EXPECT_FALSE(test::x_window_names(x->display(), "Kestralon"));

  late.answer();
  ASSERT_TRUE(test::wait_until([&] { return !watcher->items().empty(); }, seconds(90))) << log_text();
  const auto item = watcher->read(watcher->items().front(), &why);
  ASSERT_TRUE(item) << why;
  EXPECT_EQ(item->status, "Active");
  EXPECT_FALSE(item->menu.empty());
  ASSERT_TRUE(
      test::wait_until([&] { return test::x_window_names(x->display(), "Kestralon").has_value(); }, seconds(60)))
      << log_text();
  EXPECT_TRUE(log_has("display: the display server answers now")) << log_text();
  EXPECT_EQ(quit(*p), 0) << log_text();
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

// The same for a Wayland compositor: GTK's own reaction ends the process at once with nothing
// logged and nothing closed.
TEST_F(ProgramFixture, LosingTheWaylandCompositorEndsTheProgramInOrder) {
  if (!test::SwayFixture::installed()) GTEST_SKIP() << "sway is not installed";
  std::string why;
  auto sway = test::SwayFixture::start(&why);
  ASSERT_TRUE(sway) << why;
  auto vars = env();
  vars.push_back("WAYLAND_DISPLAY=" + sway->socket());
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  vars.push_back("NO_AT_BRIDGE=1");
  vars.push_back(test::kCpuRenderingEnv);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("clipboard: Wayland clipboard"); }, seconds(30))) << log_text();
  ASSERT_TRUE(test::wait_until([&] { return log_has("event=Finished"); }, seconds(60))) << log_text();
  sway.reset();
  const auto code = p->wait_for(seconds(30));
  ASSERT_TRUE(code) << log_text();
  EXPECT_EQ(*code, 0) << log_text() << test::read_file(tmp / "x.err");
  EXPECT_TRUE(log_has("display: the connection to the Wayland compositor was lost; quitting")) << log_text();
  EXPECT_FALSE(log_has("panicked"));
}

// Under GNOME the windows are on the compositor and the clipboard on its Xwayland: the
// compositor's end loses both at once, and the program still quits in order every time, whichever
// connection sees it first (Xlib's own handler would end the process with status 1).
TEST_F(ProgramFixture, UnderMutterTheCompositorsEndQuitsTheProgramInOrder) {
  if (auto why = test::MutterFixture::cannot_run(); !why.empty()) GTEST_SKIP() << why;
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE("kill " + std::to_string(run + 1));
    std::string why;
    auto mutter = test::MutterFixture::start(&why);
    ASSERT_TRUE(mutter) << why;
    auto vars = env();
    vars.push_back("WAYLAND_DISPLAY=" + mutter->wayland_socket());
    vars.push_back("DISPLAY=" + mutter->x_display());
    vars.push_back("XAUTHORITY=" + mutter->x_authority());
    vars.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    vars.push_back("NO_AT_BRIDGE=1");
    vars.push_back(test::kCpuRenderingEnv);
    fs::remove(log_path);
    std::optional<test::ChildProcess> p;
    // Started inside the compositor's network namespace, where its Xwayland listens.
    ASSERT_TRUE(mutter->with_x_display([&] { p = start_with(vars); }));
    ASSERT_TRUE(p);
    ASSERT_TRUE(test::wait_until(
        [&] {
          return log_has("clipboard: X11 clipboard on display " + mutter->x_display()) && log_has("event=Finished");
        },
        seconds(60)))
        << log_text();
    mutter.reset();
    const auto code = p->wait_for(seconds(30));
    ASSERT_TRUE(code) << log_text();
    EXPECT_EQ(*code, 0) << log_text() << test::read_file(tmp / "x.err");
    EXPECT_TRUE(log_has("display: the connection to the Wayland compositor was lost; quitting")) << log_text();
    EXPECT_EQ(test::read_file(tmp / "x.err").find("X connection to"), std::string::npos);
  }
}

// The same session of copies gives the same history under mutter, where the program reads the
// clipboard on Xwayland and the compositor keeps each copy as its app quits (a file list as the
// text of its paths), as under sway, where it reads it through data-control and a copy goes with
// its app: a row for each copy, none for a copy seen again, after its app quit or at a restart.
TEST_F(ProgramFixture, UnderMutterACopySessionGivesTheRowsItGivesUnderSway) {
  if (!test::find_program("wl-copy")) GTEST_SKIP() << "wl-clipboard is not installed";
  const bool sway_here = test::SwayFixture::installed();
  const std::string mutter_why = test::MutterFixture::cannot_run();
  if (!sway_here && !mutter_why.empty()) GTEST_SKIP() << "neither sway nor mutter: " << mutter_why;
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  const auto program_env = [&](std::vector<std::string> display) {
    auto vars = env();
    vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
    vars.push_back("NO_AT_BRIDGE=1");
    vars.push_back(test::kCpuRenderingEnv);
    vars.insert(vars.end(), display.begin(), display.end());
    return vars;
  };
  const auto fresh_device = [&] {
    fs::remove_all(tmp / "shared");
    fs::remove_all(tmp / "config");
    fs::remove_all(tmp / "data");
    return test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data);
  };
  constexpr int kRows = 4;  // the text, the image, the file and the text after the restart
  if (sway_here) {
    SCOPED_TRACE("sway");
    auto sway = test::SwayFixture::start(&why);
    ASSERT_TRUE(sway) << why;
    ASSERT_EQ(fresh_device(), "");
    const auto vars = program_env({"WAYLAND_DISPLAY=" + sway->socket()});
    EXPECT_EQ(copy_script(sway->env(), false, [&] { return start_with(vars); }), std::optional<int>(kRows))
        << log_text();
  }
  if (mutter_why.empty()) {
    SCOPED_TRACE("mutter");
    auto mutter = test::MutterFixture::start(&why);
    ASSERT_TRUE(mutter) << why;
    ASSERT_EQ(fresh_device(), "");
    const auto vars = program_env({"WAYLAND_DISPLAY=" + mutter->wayland_socket(), "DISPLAY=" + mutter->x_display(),
                                   "XAUTHORITY=" + mutter->x_authority()});
    const auto start_program = [&] {
      std::optional<test::ChildProcess> p;
      // Started inside the compositor's network namespace, where its Xwayland listens.
      EXPECT_TRUE(mutter->with_x_display([&] { p = start_with(vars); }));
      return p;
    };
    EXPECT_EQ(copy_script(mutter->wayland_env(), true, start_program), std::optional<int>(kRows)) << log_text();
  }
}

// Under a Wayland session whose desktop portal offers global shortcuts the hotkey is bound there,
// and a press the portal tells of opens the picker in the running program.
TEST_F(ProgramFixture, OnWaylandTheHotkeyIsBoundThroughTheDesktopPortal) {
  if (!test::SwayFixture::installed()) GTEST_SKIP() << "sway is not installed";
  std::string why;
  auto sway = test::SwayFixture::start(&why);
  ASSERT_TRUE(sway) << why;
  fs::create_directories(tmp / "bus");
  auto bus = test::start_session_bus(tmp / "bus", env(), &why);
  ASSERT_TRUE(bus) << why;
  auto vars = env();
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
  auto portal = test::ChildProcess::start({{KST_SHORTCUTS_PORTAL}, vars, tmp / "portal.out", tmp / "portal.err", {}});
  ASSERT_TRUE(portal);
  const auto portal_said = [&](const std::string& s) {
    return test::read_file(tmp / "portal.out").find(s) != std::string::npos;
  };
  ASSERT_TRUE(test::wait_until([&] { return portal_said("ready\n"); }, seconds(20)))
      << test::read_file(tmp / "portal.err");
  vars.push_back("WAYLAND_DISPLAY=" + sway->socket());
  vars.push_back("NO_AT_BRIDGE=1");
  vars.push_back(test::kCpuRenderingEnv);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return portal_said("bound CmdOrCtrl+Shift+V CTRL+SHIFT+v\n"); }, seconds(60)))
      << log_text();
  ASSERT_TRUE(test::wait_until([&] { return log_has("hotkey: bound through the desktop portal: CmdOrCtrl+Shift+V"); },
                               seconds(30)))
      << log_text();
  EXPECT_FALSE(log_has("error: register hotkey")) << log_text();
  const auto picker_loads = [&] {
    const auto texts = log_texts();
    return std::count(texts.begin(), texts.end(), "ui page load: window=picker event=Finished");
  };
  // The program listens for presses from before its session was opened, so one press is enough.
  ::kill(portal->pid(), SIGUSR1);
  ASSERT_TRUE(test::wait_until([&] { return picker_loads() > 0; }, seconds(60))) << log_text();
  EXPECT_EQ(quit(*p), 0);
}

// A portal that answers the binding with no shortcut bound (Plasma's, until the user confirms it)
// has bound nothing: the log says so, with the way to bind one by hand, and not that it is bound.
// Once the user confirms, the portal tells of the binding: the log says it is bound, and a press
// opens the picker.
TEST_F(ProgramFixture, APortalThatBindsNothingIsToldAsNothingBound) {
  if (!test::SwayFixture::installed()) GTEST_SKIP() << "sway is not installed";
  std::string why;
  auto sway = test::SwayFixture::start(&why);
  ASSERT_TRUE(sway) << why;
  fs::create_directories(tmp / "bus");
  auto bus = test::start_session_bus(tmp / "bus", env(), &why);
  ASSERT_TRUE(bus) << why;
  auto vars = env();
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address);
  auto portal = test::ChildProcess::start(
      {{KST_SHORTCUTS_PORTAL, "--bind-nothing"}, vars, tmp / "portal.out", tmp / "portal.err", {}});
  ASSERT_TRUE(portal);
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(tmp / "portal.out").find("ready\n") != std::string::npos; },
                               seconds(20)))
      << test::read_file(tmp / "portal.err");
  vars.push_back("WAYLAND_DISPLAY=" + sway->socket());
  vars.push_back("NO_AT_BRIDGE=1");
  vars.push_back(test::kCpuRenderingEnv);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("hotkey: the desktop bound no shortcut"); }, seconds(60)))
      << log_text();
  EXPECT_TRUE(
      log_has("hotkey: the desktop bound no shortcut for the clip picker; add a shortcut in the desktop's "
              "keyboard settings that runs \"kestralon kestralon://picker\""))
      << log_text();
  EXPECT_FALSE(log_has("bound through the desktop portal")) << log_text();

  ::kill(portal->pid(), SIGUSR2);
  ASSERT_TRUE(test::wait_until(
      [&] { return log_has("hotkey: bound through the desktop portal: CmdOrCtrl+Shift+V (Ctrl+Shift+V)"); },
      seconds(30)))
      << log_text() << test::read_file(tmp / "portal.out");
  ::kill(portal->pid(), SIGUSR1);
  ASSERT_TRUE(test::wait_until(
      [&] {
        const auto texts = log_texts();
        return std::count(texts.begin(), texts.end(), "ui page load: window=picker event=Finished") > 0;
      },
      seconds(60)))
      << log_text();
  EXPECT_EQ(quit(*p), 0);
}

// Under Plasma the hotkey is asked of the real desktop portal, whose Plasma back-end binds nothing
// until the user confirms the shortcut in the desktop's own settings, which it opens for that (and
// here, with nobody to answer them, nothing is bound). The log says the shortcut is unbound, with
// the way to bind one by hand, and kglobalaccel indeed holds no shortcut of the program's.
TEST_F(ProgramFixture, UnderKwinTheLogTellsTheTruthAboutTheShortcut) {
  if (auto why = test::KwinFixture::cannot_run(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  auto kwin = test::KwinFixture::start(&why);
  ASSERT_TRUE(kwin) << why;
  const auto before = kwin->shortcut_components();
  ASSERT_TRUE(before);
  auto vars = env();
  vars.push_back("WAYLAND_DISPLAY=" + kwin->wayland_socket());
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + kwin->bus_address());
  vars.push_back("NO_AT_BRIDGE=1");
  vars.push_back(test::kCpuRenderingEnv);
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until(
      [&] { return log_has("hotkey: the desktop ") || log_has("bound through the desktop portal"); }, seconds(90)))
      << log_text();
  EXPECT_TRUE(
      log_has("hotkey: the desktop bound no shortcut for the clip picker; add a shortcut in the desktop's "
              "keyboard settings that runs \"kestralon kestralon://picker\""))
      << log_text();
  EXPECT_FALSE(log_has("bound through the desktop portal")) << log_text();
  EXPECT_EQ(kwin->shortcut_components(), before);
  EXPECT_EQ(quit(*p), 0) << log_text();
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
  // A set-up device starts at login: the autostart entry shares the desktop entry's id and runs
  // the program that wrote it (/usr/bin/kestralon once installed).
  ASSERT_TRUE(test::wait_until([&] { return log_has("autostart enabled by default (first run)"); }, seconds(30)))
      << log_text();
  const std::string entry = test::read_file(tmp / "config" / "autostart" / "net.vantora.kestralon.desktop");
  EXPECT_NE(entry.find("\nExec=\"" + fs::canonical(KST_KESTRALON_BIN).string() + "\"\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(tmp / "config" / "autostart" / "kestralon.desktop"));
  EXPECT_FALSE(log_has("not configured yet"));
  EXPECT_FALSE(log_has("panicked"));
  EXPECT_TRUE(p->running());
  EXPECT_EQ(quit(*p), 0);
}

// With an X server the running engine's clipboard is told once: the connection says what it is,
// and the sync loop's start does not say it again.
TEST_F(ProgramFixture, TheClipboardIsToldOnceWhenTheEngineStarts) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  ASSERT_EQ(test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data),
            "");
  auto x = start_display();
  ASSERT_TRUE(x);
  auto vars = x_env(*x);
  std::erase_if(vars, [](const std::string& v) { return v.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("sync loop started, device "); }, seconds(60))) << log_text();
  ASSERT_TRUE(
      test::wait_until([&] { return log_has("clipboard: X11 clipboard on display " + x->display()); }, seconds(30)))
      << log_text();
  const auto texts = log_texts();
  for (const auto& t : texts) {
    if (t.starts_with("clipboard: ")) {
      EXPECT_EQ(std::count(texts.begin(), texts.end(), t), 1) << t;
    }
  }
  EXPECT_EQ(quit(*p), 0);
}

// The tray as a panel's StatusNotifier host reads it: the program's own icon in colour, no send
// submenu without an account server, and the program's state where the host shows the tooltip
// (the item's title), which follows a pause clicked in the icon's menu.
TEST_F(ProgramFixture, TheTrayShowsTheProgramsIconAndStateAsAHostReadsThem) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  ASSERT_EQ(test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data),
            "");
  auto watcher = test::StatusNotifierWatcher::start(keyring->bus_address(), &why);
  ASSERT_TRUE(watcher) << why;
  auto x = start_display();
  ASSERT_TRUE(x);
  auto vars = x_env(*x);
  std::erase_if(vars, [](const std::string& v) { return v.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return !watcher->items().empty(); }, seconds(60))) << log_text();
  const std::string item = watcher->items().front();
  const auto title = [&] {
    std::string ignored;
    const auto view = watcher->read(item, &ignored);
    return view ? view->title : std::string();
  };
  // The engine starts at launch; no other device has been seen yet.
  ASSERT_TRUE(test::wait_until([&] { return title() == "Kestralon - ready"; }, seconds(60))) << title() << "\n"
                                                                                             << log_text();

  const auto view = watcher->read(item, &why);
  ASSERT_TRUE(view) << why;
  const auto png = test::read_file(fs::path(view->icon_theme_path) / (view->icon_name + ".png"));
  const auto image = clip::png_decode_rgba(ByteView(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(image.ok()) << view->icon_theme_path << " " << view->icon_name;
  const platform::TrayImage icon = icons::window_icon();
  EXPECT_EQ(static_cast<int>(image.value().width), icon.width);
  EXPECT_EQ(static_cast<int>(image.value().height), icon.height);
  EXPECT_TRUE(std::equal(image.value().pixels.begin(), image.value().pixels.end(), icon.rgba.begin(), icon.rgba.end()));

  // This build names no account server: the menu offers no sending to contacts or anyone else.
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::string said;
        return !watcher->click_menu(item, "Send to someone else...", &said) && said.starts_with("no menu entry");
      },
      seconds(15)));

  ASSERT_TRUE(watcher->click_menu(item, "Pause clipboard syncing", &why)) << why;
  EXPECT_TRUE(test::wait_until([&] { return title() == "Kestralon - paused"; }, seconds(30))) << title();
  EXPECT_EQ(quit(*p), 0) << log_text();
}

// A quit asked for while the start waits on a display server that does not answer ends that wait
// at once: the program quits without its set-up, and says nothing of a silent server it no longer
// waits for.
TEST_F(ProgramFixture, AQuitDuringTheDisplayWaitEndsItAtOnce) {
  const fs::path socket_path = tmp / "run" / "wayland-silent";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.string().size() + 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 16), 0);
  auto vars = env();
  vars.push_back("WAYLAND_DISPLAY=wayland-silent");
  auto p = start_with(vars);
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has(" starting\n"); }, seconds(30))) << log_text();
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(p->pid(), SIGTERM);
  const auto code = p->wait_for(seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(3)) << log_text();
  EXPECT_EQ(code.value_or(-1), 0) << log_text();
  EXPECT_FALSE(log_has("opening setup window")) << log_text();
  EXPECT_FALSE(log_has("did not answer")) << log_text();
  EXPECT_FALSE(log_has("trying again")) << log_text();
  ::close(fd);
}

// A suspend is what logind says on the system bus (here a private bus in its place): the running
// loop, asleep between passes, takes the announced resume at once, and not before it.
TEST_F(ProgramFixture, AResumeLogindAnnouncesIsTakenByTheRunningLoop) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  ASSERT_EQ(test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data),
            "");
  fs::create_directories(tmp / "system-bus");
  auto system_bus = test::start_session_bus(tmp / "system-bus", env(), &why);
  ASSERT_TRUE(system_bus) << why;
  test::FakeLogind logind(system_bus->address);
  ASSERT_TRUE(logind.ready());
  auto vars = env();
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
  vars.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_bus->address);
  auto p = test::ChildProcess::start({{KST_KESTRALON_BIN}, vars, tmp / "eng.out", tmp / "eng.err", {}});
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("sync loop started, device "); }, seconds(60))) << log_text();
  EXPECT_FALSE(log_has("resume detected"));
  // The program's watch subscribes on a thread of its own: the signal goes again until it is heard.
  ASSERT_TRUE(logind.prepare_for_sleep(true));
  int looks = 0;
  EXPECT_TRUE(test::wait_until(
      [&] { return (looks++ % 10 != 0 || logind.prepare_for_sleep(false)) && log_has("resume detected: "); },
      seconds(20)))
      << log_text();
  EXPECT_TRUE(log_has("self-healing")) << log_text();
  EXPECT_EQ(quit(*p), 0);
}

// The clip store of a prepared device holding `clips` clips of a peer: the first in the file, the
// others each a change in its journal. Answers the store key, or nothing.
std::optional<crypto::Key32> write_clip_store(const fs::path& dir, const fs::path& probe, std::uint64_t clips) {
  auto credentials = platform::make_secret_service_credential_store();
  test::SoftwareDeviceKeys device(*credentials, probe);
  auto vault_key = device.keys().load_vault_key();
  if (!vault_key.ok() || !vault_key.value()) return std::nullopt;
  const crypto::Key32 key = store::clip_store_key(crypto::key_view(*vault_key.value()));
  auto s = store::clip_store_open_at(dir, crypto::key_view(key), system_clock());
  if (!s.ok()) return std::nullopt;
  for (std::uint64_t seq = 1; seq <= clips; ++seq) {
    const std::uint64_t ts = 1'700'000'000'000 + seq;
    const format::ClipSealParams p{"a1b2c3d4", ts, seq, "text/plain", false, 0};
    auto file = format::clip_file_seal_new(crypto::key_view(*vault_key.value()), p,
                                           as_bytes("clip " + std::to_string(seq)), ManualClock(ts));
    if (!file.ok()) return std::nullopt;
    store::ClipRecord r{std::to_string(ts) + "-a1b2c3d4-" + std::to_string(seq) + ".kst",
                        "a1b2c3d4",
                        ts,
                        "text/plain",
                        false,
                        false,
                        std::move(file).value()};
    if (!store::clip_store_upsert(*s, std::move(r)).ok()) return std::nullopt;
  }
  return key;
}

// Garbage put into the clip store journal after its header is damage, not a crash's cut end: the
// program keeps every change after it, sets the journal aside as it was, and says what it read.
TEST_F(ProgramFixture, ADamagedClipStoreJournalKeepsItsWholeChangesAndIsSetAside) {
  std::string why;
  auto keyring = test::SecretServiceFixture::start("test-pw", &why);
  ASSERT_TRUE(keyring) << why;
  keyring->use_in_this_process();
  ASSERT_EQ(test::prepare_synced_device(tmp / "shared" / "Kestralon", tmp / "home", tmp / "config" / "kestralon", data),
            "");
  const fs::path clips = data / "clip-store";
  const auto key = write_clip_store(clips, tmp / "probe", 20);
  ASSERT_TRUE(key);
  const fs::path journal = clips / "clip_store.enc.journal";
  std::string damaged = test::read_file(journal);
  std::string garbage(64 * 1024, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
  damaged.insert(store::kClipStoreJournalHeaderSize, garbage);
  test::write_file(journal, damaged);

  auto vars = env();
  vars.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address());
  auto p = test::ChildProcess::start({{KST_KESTRALON_BIN}, vars, tmp / "eng.out", tmp / "eng.err", {}});
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("sync loop started, device "); }, seconds(60))) << log_text();
  EXPECT_EQ(quit(*p), 0);
  EXPECT_FALSE(log_has("dropped the unfinished end of the clip store journal")) << log_text();
  EXPECT_TRUE(
      log_has("the clip store journal was damaged: 19 change(s) read, 0 lost, 65536 bytes unreadable; it "
              "was kept as " +
              journal.string() + ".damaged-"))
      << log_text();
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(clips))
    if (e.path().filename().string().starts_with("clip_store.enc.journal.damaged-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0]), damaged);
  auto reopened = store::clip_store_open_at(clips, crypto::key_view(*key), system_clock());
  ASSERT_TRUE(reopened.ok()) << reopened.error().to_string();
  EXPECT_EQ(reopened->records().size(), 20u);
}

// A write killed between creating its temporary and renaming it leaves the temporary, a whole
// copy of the store. The next start removes those an hour old from every store's folder, and of
// the program's own entry in the login folder; a fresh one (a write that may be in flight) and
// other programs' files stay.
TEST_F(ProgramFixture, AStartRemovesTheStaleTemporariesOfKilledWrites) {
  const std::string uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  const fs::path config = tmp / "config" / "kestralon", autostart = tmp / "config" / "autostart";
  const std::vector<fs::path> stale = {data / "clip-store" / (".clip_store.enc." + uuid + ".tmp"),
                                       data / "filesend_state" / (".share_links.enc." + uuid + ".tmp"),
                                       config / (".membership.json." + uuid + ".tmp"),
                                       autostart / (".net.vantora.kestralon.desktop." + uuid + ".tmp")};
  const std::vector<fs::path> kept = {data / "clip-store" / ".clip_store.enc.1f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.tmp",
                                      autostart / (".other.desktop." + uuid + ".tmp")};
  const auto two_hours_old = [](const fs::path& p) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 7200, 0}};
    return ::utimensat(AT_FDCWD, p.c_str(), times, 0) == 0;
  };
  for (const auto& p : stale) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "half a store");
    ASSERT_TRUE(two_hours_old(p)) << p;
  }
  for (const auto& p : kept) {
    fs::create_directories(p.parent_path());
    test::write_file(p, "in flight, or not ours");
  }
  ASSERT_TRUE(two_hours_old(kept[1]));
  auto p = start("swept");
  ASSERT_TRUE(p);
  ASSERT_TRUE(test::wait_until([&] { return log_has("not configured yet; opening setup window"); }, seconds(30)))
      << log_text();
  EXPECT_EQ(quit(*p), 0);
  for (const auto& f : stale) EXPECT_FALSE(fs::exists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(log_has((data / "clip-store").string() + ": removed 1 temporary file(s) left by an interrupted write"))
      << log_text();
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
