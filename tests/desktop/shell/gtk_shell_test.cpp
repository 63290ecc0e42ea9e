// The windowed shell under a private X server, its windows in the real window process (the built
// program started with "--window-host"): the bridge carried over the link both ways, the windows'
// state as the program keeps it, link handling, the window process ending with the last window,
// and a second copy of the program started by the desktop (xdg-open) handing its deep link to the
// running one. Every wait has a deadline; a test skips only when Xvfb or a desktop tool is not
// installed.

#include "desktop/shell/gtk_shell.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "desktop/app/app_context.hpp"
#include "desktop/shell/deep_link.hpp"
#include "desktop/shell/single_instance.hpp"
#include "platform/memory/single_instance_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/gtk_display.hpp"
#include "tests/support/picker_frame.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/source_dir.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x_windows.hpp"

// Last: Xlib defines `Status` as a macro, which the project's headers above use as a type.
#include <X11/Xlib.h>
#undef Status

namespace kst::desktop::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool shell_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return test::gtk_pump_until(done, timeout);
}

std::optional<std::string> shell_eval(DesktopShell& shell, std::string_view label, std::string_view script) {
  // Shared with the callback: an answer that comes after this wait gave up (as late as the
  // window's close, which ends every pending script with an error) must find it still there.
  auto got = std::make_shared<std::optional<Result<std::string>>>();
  gtk_shell_evaluate(shell, label, script, [got](Result<std::string> r) { *got = std::move(r); });
  if (!shell_pump_until([&] { return got->has_value(); }, 10s) || !(*got)->ok()) return std::nullopt;
  return (*got)->value();
}

// Waits until the script's value is `expected`; the last value seen otherwise.
std::string shell_wait_for(DesktopShell& shell, std::string_view label, std::string_view script,
                           std::string_view expected, std::chrono::milliseconds timeout = 30s) {
  std::string last;
  shell_pump_until(
      [&] {
        last = shell_eval(shell, label, script).value_or("<no value>");
        return last == expected;
      },
      timeout);
  return last;
}

struct GtkShellFixture : ::testing::Test {
  test::TempDir tmp;
  std::shared_ptr<platform::MemorySingletonWorld> world = std::make_shared<platform::MemorySingletonWorld>();
  std::unique_ptr<platform::SingleInstance> guard = platform::make_memory_single_instance(world);
  platform::MemoryThreadLauncher threads;
  ShellState state;
  std::vector<std::string> opened;
  std::vector<std::string> calls;
  std::vector<std::thread> repliers;  // the answers from other threads; joined at the end
  std::string history = "[]";         // what get_history answers

  ~GtkShellFixture() override {
    for (auto& t : repliers) t.join();
  }

  void SetUp() override {
    std::string why;
    if (!test::gtk_test_display(&why)) GTEST_SKIP() << "no X server for real windows: " << why;
    threads.refuse = true;  // no quit-signal thread in a test process
  }

  // A dispatcher stand-in: get_status answers from another thread, "fails" with an error record.
  ShellBuilder builder() {
    ShellBuilder b;
    b.invoke = [this](commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
      calls.push_back(call.window + " " + call.name);
      commands::CommandReply r;
      if (call.name == "get_status") {
        r.json = R"({"app_version":"0.21.56"})";
        repliers.emplace_back([reply, r] { reply(r); });
        return;
      }
      if (call.name == "get_history") {
        r.json = history;
      } else if (call.name == "fails") {
        r.kind = commands::CommandReply::Kind::kError;
        r.json = R"({"kind":"validation","message":"That did not work."})";
      } else {
        r.kind = commands::CommandReply::Kind::kText;
        r.json = "\"Command " + call.name + " not found\"";
      }
      reply(r);
    };
    return b;
  }

  std::unique_ptr<DesktopShell> make(ShellBuilder b, AppContext ctx) {
    GtkShellOptions options;
    options.window_program = KST_KESTRALON_BIN;
    options.ephemeral_storage = true;
    options.open_url = [this](std::string url) { opened.push_back(std::move(url)); };
    auto shell = make_gtk_shell(std::move(b), ctx, *guard, threads, std::move(options));
    EXPECT_TRUE(shell.ok()) << shell.error().to_string();
    return shell ? std::move(shell).value() : nullptr;
  }
};

TEST_F(GtkShellFixture, TheMainPageCallsThroughTheBridgeAndSeesItsReplies) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  auto shell = make(builder(), *context);
  ASSERT_TRUE(shell);
  shell->handle().show_main_window();
  // The page's status refresh writes the version the back end answered.
  ASSERT_EQ(shell_wait_for(*shell, "main", "document.getElementById('ver').textContent", "v0.21.56"), "v0.21.56");
  EXPECT_EQ(shell_eval(*shell, "main", "kst.label"), "main");

  // A call answered asynchronously.
  (void)shell_eval(*shell, "main",
                   "kst.invoke('get_status', {}).then((s) => { document.body.dataset.r = s.app_version; }); 1");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.r", "0.21.56"), "0.21.56");

  // Rejections: the error record as an object, plain texts as strings, the shell's refusals.
  (void)shell_eval(*shell, "main", R"(
      kst.invoke('fails', {}).catch((e) => { document.body.dataset.a = e.message; });
      kst.invoke('no_such', {}).catch((e) => { document.body.dataset.b = e; });
      kst.invoke('plugin:window|close', {}).catch((e) => { document.body.dataset.c = e; });
      1)");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.a", "That did not work."), "That did not work.");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.b", "Command no_such not found"),
            "Command no_such not found");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.c", "Command plugin:window|close not allowed"),
            "Command plugin:window|close not allowed");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "main get_status"), calls.end());

  // Calls made in one turn go as one message; each still settles on its own, in its own way,
  // the one answered late from another thread included.
  (void)shell_eval(*shell, "main", R"(
      Promise.allSettled([kst.invoke('get_status', {}), kst.invoke('fails', {}), kst.invoke('plugin:app|name', {}),
                          kst.invoke('plugin:window|close', {})])
        .then((r) => { document.body.dataset.batch = JSON.stringify(r.map((x) => x.status === 'fulfilled'
            ? (x.value && x.value.app_version) || typeof x.value : (x.reason.message || x.reason))); });
      1)");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.batch",
                           R"(["0.21.56","That did not work.","string","Command plugin:window|close not allowed"])"),
            R"(["0.21.56","That did not work.","string","Command plugin:window|close not allowed"])");

  // Arguments that are not JSON fail their own call at once; the call beside it still goes.
  (void)shell_eval(*shell, "main", R"(
      const cyclic = {};
      cyclic.self = cyclic;
      Promise.allSettled([kst.invoke('get_status', cyclic), kst.invoke('get_status', {})])
        .then((r) => { document.body.dataset.cyclic = r.map((x) => x.status === 'fulfilled'
            ? x.value.app_version : x.reason.name).join(' '); });
      1)");
  EXPECT_EQ(shell_wait_for(*shell, "main", "document.body.dataset.cyclic", "TypeError 0.21.56"), "TypeError 0.21.56");

  // Events reach listeners; an unlistened handler hears nothing more.
  (void)shell_eval(*shell, "main", R"(
      window.heard = [];
      kst.listen('kst://drag-leave', (e) => heard.push(String(e.payload))).then((un) => { window.unlisten = un; });
      1)");
  ASSERT_EQ(shell_wait_for(*shell, "main", "typeof window.unlisten", "function"), "function");
  EXPECT_TRUE(shell->handle().emit("kst://drag-leave", "null"));
  EXPECT_EQ(shell_wait_for(*shell, "main", "heard.join(',')", "null"), "null");
  (void)shell_eval(*shell, "main", "unlisten(); 1");
  EXPECT_TRUE(shell->handle().emit("kst://drag-leave", "null"));
  EXPECT_EQ(shell_wait_for(*shell, "main", "heard.length", "2", 500ms), "1");

  // Links, also those asking for a new window, never take the view away from our page. (The
  // page routes its own web links through commands; these stop there so the shell's rule is seen.)
  (void)shell_eval(*shell, "main", R"(
      const a = document.createElement('a');
      a.href = 'https://example.org/help';
      a.addEventListener('click', (e) => e.stopPropagation());
      document.body.appendChild(a);
      a.click();
      const b = document.createElement('a');
      b.href = 'mailto:help@example.org';
      b.target = '_blank';
      document.body.appendChild(b);
      b.click();
      1)");
  ASSERT_TRUE(shell_pump_until([&] { return opened.size() == 2; }, 10s)) << testing::PrintToString(opened);
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/help", "mailto:help@example.org"}));
  EXPECT_EQ(shell_eval(*shell, "main", "location.href"), "kst://app/index.html");

  // The snapshot, kept as the test's artefact.
  const fs::path artefacts = KST_ARTEFACT_DIR;
  fs::create_directories(artefacts);
  const fs::path png = artefacts / "gtk-shell-main-window.png";
  std::optional<Status> saved;
  gtk_shell_snapshot(*shell, "main", png.string(), [&](Status st) { saved = std::move(st); });
  ASSERT_TRUE(shell_pump_until([&] { return saved.has_value(); }, 10s));
  ASSERT_TRUE(saved->ok()) << saved->error().to_string();
  EXPECT_TRUE(test::read_file(png).starts_with("\x89PNG"));
}

// Another thread holds the loop's context as the program starts (a call of its own from outside
// the loop): the set-up waits for it to let go, then opens a window and asks about it without
// waiting out a loop that is its own thread.
TEST_F(GtkShellFixture, TheSetUpIsAnsweredAtOnceAfterAnotherThreadHeldTheLoop) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  std::atomic<bool> held{false};
  std::thread holder([&] {
    GMainContext* ctx = g_main_context_default();
    if (!g_main_context_acquire(ctx)) return;
    held = true;
    std::this_thread::sleep_for(300ms);  // the other thread's call, not a wait for a condition
    g_main_context_release(ctx);
  });
  ASSERT_TRUE(test::wait_until([&] { return held.load(); }, 5s));
  std::optional<bool> visible;
  std::chrono::steady_clock::duration took{};
  ShellBuilder b = builder();
  b.setup_hook = [&](AppHandle& handle) {
    handle.open_window("picker");
    const auto asked = std::chrono::steady_clock::now();
    visible = handle.window_visible("picker");
    took = std::chrono::steady_clock::now() - asked;
    handle.exit(0);
  };
  auto shell = make(std::move(b), *context);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->run([](AppHandle&, const RunEvent&) { return false; }), 0);
  holder.join();
  EXPECT_EQ(visible, std::optional<bool>(true));
  EXPECT_LT(took, 4s);  // the fault was a wait of GLib's 5 s; a loaded machine is slow, not that slow
}

TEST_F(GtkShellFixture, WithoutADispatcherEveryCommandIsNotFound) {
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  ShellBuilder b;
  auto shell = make(std::move(b), *context);
  ASSERT_TRUE(shell);
  shell->handle().open_window("picker");
  // The picker's history read is refused, so it lists nothing.
  EXPECT_EQ(shell_wait_for(*shell, "picker", "document.querySelector('#list li').textContent", "No clips"), "No clips");
  EXPECT_EQ(shell_eval(*shell, "picker", "kst.label"), "picker");
  EXPECT_EQ(shell->handle().window_visible("picker"), std::optional<bool>(true));
  shell->handle().hide_window("picker");
  EXPECT_EQ(shell->handle().window_visible("picker"), std::optional<bool>(false));
  EXPECT_EQ(shell->handle().window_visible("dedupe"), std::nullopt);
}

// The window process lives while a window does: it ends with the last one (its web view and
// their processes with it), and the next window starts another. The pages' stored values are on
// disk, so this shell keeps them (in the test's own data folders).
TEST_F(GtkShellFixture, TheWindowProcessEndsWithTheLastWindowAndTheNextStartsAnother) {
  test::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  test::ScopedEnv cache_home("XDG_CACHE_HOME", (tmp / "cache").string());
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  GtkShellOptions options;
  options.window_program = KST_KESTRALON_BIN;
  auto made = make_gtk_shell(builder(), *context, *guard, threads, std::move(options));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  auto shell = std::move(made).value();
  EXPECT_EQ(gtk_shell_window_process(*shell), std::nullopt) << "no window, no window process";

  shell->handle().open_window("picker");
  ASSERT_EQ(shell_wait_for(*shell, "picker", "kst.label", "picker"), "picker");
  const auto first = gtk_shell_window_process(*shell);
  ASSERT_TRUE(first);
  const auto maps_webkit = [](pid_t pid) {
    return test::read_file("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk") != std::string::npos;
  };
  EXPECT_TRUE(maps_webkit(*first));
  // The shell's process never loads the library (each test runs in a process of its own).
  EXPECT_FALSE(maps_webkit(::getpid()));

  shell->handle().close_window("picker");
  ASSERT_TRUE(shell_pump_until([&] { return !gtk_shell_window_process(*shell) && ::kill(*first, 0) != 0; }, 30s));
  EXPECT_EQ(shell->handle().window_visible("picker"), std::nullopt);

  shell->handle().open_window("picker");
  ASSERT_EQ(shell_wait_for(*shell, "picker", "kst.label", "picker"), "picker");
  const auto second = gtk_shell_window_process(*shell);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(shell->handle().window_visible("picker"), std::optional<bool>(true));
}

// A hidden picker keeps its window process and its loaded page for the next show, whether the
// page hid it or the window manager closed it, with its list emptied while hidden; once no window
// has shown for the keep time, the process goes and the next show starts another.
TEST_F(GtkShellFixture, AHiddenPickerShowsAgainInItsProcessUntilTheKeepTimeLetsItGo) {
  test::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  test::ScopedEnv cache_home("XDG_CACHE_HOME", (tmp / "cache").string());
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  std::string why;
  test::XvfbFixture* x = test::gtk_test_display(&why);
  ASSERT_NE(x, nullptr) << why;
  GtkShellOptions options;
  options.window_program = KST_KESTRALON_BIN;
  options.window_keep_hidden = 4s;
  auto made = make_gtk_shell(builder(), *context, *guard, threads, std::move(options));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  auto shell = std::move(made).value();
  const std::string rows = "String(document.querySelectorAll('#list li').length)";

  shell->handle().open_window("picker");
  ASSERT_EQ(shell_wait_for(*shell, "picker", rows, "1"), "1") << "the empty history's one row";
  const auto first = gtk_shell_window_process(*shell);
  ASSERT_TRUE(first);
  ASSERT_EQ(shell_eval(*shell, "picker", "String(window.kstPageMark = 7)"), "7");

  // Hidden by the page's own call, then by the window manager's close: each time the list is
  // emptied, and the next show is the same page in the same process.
  const std::vector<std::function<void()>> hides = {
      [&] { shell->handle().hide_window("picker"); },
      [&] { ASSERT_TRUE(test::x_close_window(x->display(), "Kestralon Clips")); },
  };
  for (std::size_t i = 0; i < hides.size(); ++i) {
    hides[i]();
    ASSERT_TRUE(shell_pump_until([&] { return shell->handle().window_visible("picker") == false; }, 10s)) << i;
    EXPECT_EQ(shell_wait_for(*shell, "picker", rows, "0"), "0") << i;
    shell->handle().open_window("picker");
    EXPECT_EQ(shell_wait_for(*shell, "picker", rows, "1"), "1") << i;
    EXPECT_EQ(shell_eval(*shell, "picker", "String(window.kstPageMark)"), "7") << i;
    EXPECT_EQ(gtk_shell_window_process(*shell), first) << i;
  }

  shell->handle().hide_window("picker");
  ASSERT_TRUE(shell_pump_until([&] { return !gtk_shell_window_process(*shell) && ::kill(*first, 0) != 0; }, 30s));
  EXPECT_EQ(shell->handle().window_visible("picker"), std::nullopt);
  shell->handle().open_window("picker");
  ASSERT_EQ(shell_wait_for(*shell, "picker", rows, "1"), "1");
  const auto second = gtk_shell_window_process(*shell);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(shell_eval(*shell, "picker", "String(window.kstPageMark)"), "undefined");
}

// The keep follows how the picker is used: after a lone show the process goes after the short
// keep; each show that finds it kept doubles the next keep, up to the longest.
TEST_F(GtkShellFixture, APickerShownAgainWithinItsKeepIsKeptLongerTheNextTime) {
  test::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  test::ScopedEnv cache_home("XDG_CACHE_HOME", (tmp / "cache").string());
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  GtkShellOptions options;
  options.window_program = KST_KESTRALON_BIN;
  options.window_keep_hidden_first = 1s;
  options.window_keep_hidden = 30s;
  auto made = make_gtk_shell(builder(), *context, *guard, threads, std::move(options));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  auto shell = std::move(made).value();
  const std::string rows = "String(document.querySelectorAll('#list li').length)";
  const auto show = [&] { ASSERT_EQ(shell_wait_for(*shell, "picker", rows, "1"), "1"); };
  const auto show_and_hide = [&] {
    shell->handle().open_window("picker");
    show();
    shell->handle().hide_window("picker");
  };
  const auto gone = [&](pid_t pid) { return !gtk_shell_window_process(*shell) && ::kill(pid, 0) != 0; };

  show_and_hide();
  const auto lone = gtk_shell_window_process(*shell);
  ASSERT_TRUE(lone);
  EXPECT_TRUE(shell_pump_until([&] { return gone(*lone); }, 20s)) << "a lone show is kept for the short keep";

  // Shown three times in one process: kept 1 s, then 2 s, then 4 s after the last hide.
  show_and_hide();
  const auto used = gtk_shell_window_process(*shell);
  ASSERT_TRUE(used);
  show_and_hide();
  show_and_hide();
  EXPECT_EQ(gtk_shell_window_process(*shell), used);
  const auto hidden_at = std::chrono::steady_clock::now();
  shell_pump_until([&] { return std::chrono::steady_clock::now() - hidden_at >= 2500ms; }, 5s);
  EXPECT_EQ(gtk_shell_window_process(*shell), used) << "kept past the short keep";
  EXPECT_TRUE(shell_pump_until([&] { return gone(*used); }, 30s));
}

// Every frame a kept picker shows again, read from the X server from the show until its current
// list is drawn: none shows the list of the show before, neither after a copy (a new first clip)
// nor after a delete (the first clip gone), whether the page hid it or the window manager closed
// it. The two clips' rows differ in width, so a frame's first row tells which clip it shows.
TEST_F(GtkShellFixture, AKeptPickerShowsNoFrameOfTheListItHadBeforeItsHide) {
  test::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  test::ScopedEnv cache_home("XDG_CACHE_HOME", (tmp / "cache").string());
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  std::string why;
  test::XvfbFixture* x = test::gtk_test_display(&why);
  ASSERT_NE(x, nullptr) << why;
  auto shell = make(builder(), *context);
  ASSERT_TRUE(shell);
  Display* dpy = ::XOpenDisplay(x->display().c_str());
  ASSERT_NE(dpy, nullptr);
  ::XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a window may go while it is read
  const std::string wide = R"({"id":2,"preview":"WWWWWWWWWWWWWWWWWWWWWWWWWWWW","mime":"text/plain"})";
  const std::string narrow = R"({"id":1,"preview":"i","mime":"text/plain"})";
  // Shows the picker and reads its frames every millisecond until its first row holds the clip
  // `expect_wide` names; the frames on the way whose first row held the other clip.
  const auto show = [&](bool expect_wide) {
    struct Frames {
      Display* dpy;
      std::optional<int> last;
      std::vector<int> seen;
    } frames{dpy, std::nullopt, {}};
    const guint sampler = g_timeout_add(
        1,
        [](gpointer p) -> gboolean {
          auto* f = static_cast<Frames*>(p);
          f->last = test::picker_first_row_ink(f->dpy);
          if (f->last) f->seen.push_back(*f->last);
          return G_SOURCE_CONTINUE;
        },
        &frames);
    // The wide row's text is some ten times the narrow one's; between them lies no row.
    const auto is_wide = [](int ink) { return ink > 900; };
    shell->handle().open_window("picker");
    const bool drawn = shell_pump_until([&] { return frames.last && is_wide(*frames.last) == expect_wide; }, 20s);
    g_source_remove(sampler);
    EXPECT_TRUE(drawn) << "the current list was never drawn";
    // What the frames showed, in runs: "92x8 1539x1" is eight frames of one row, then one of another.
    std::string stale, runs;
    int run = 0;
    for (std::size_t i = 0; i < frames.seen.size(); ++i) {
      if (is_wide(frames.seen[i]) != expect_wide) stale = "stale frames:";
      ++run;
      if (i + 1 < frames.seen.size() && frames.seen[i + 1] == frames.seen[i]) continue;
      runs += " " + std::to_string(frames.seen[i]) + "x" + std::to_string(run);
      run = 0;
    }
    return stale.empty() ? stale : stale + runs;
  };
  // Hidden, and the page has taken the hide (it empties its list then).
  const auto hidden = [&] {
    return shell->handle().window_visible("picker") == false &&
           shell_eval(*shell, "picker", "String(document.querySelectorAll('#list li').length)") == "0";
  };
  // Half a second hidden, as between two presses: the view has stopped drawing by then.
  const auto stay_hidden = [&] {
    const auto until = std::chrono::steady_clock::now() + 500ms;
    shell_pump_until([&] { return std::chrono::steady_clock::now() >= until; }, 5s);
  };

  history = "[" + narrow + "]";
  EXPECT_EQ(show(false), "");
  shell->handle().hide_window("picker");
  ASSERT_TRUE(shell_pump_until(hidden, 10s));
  stay_hidden();
  // A copy: the new clip heads the list.
  history = "[" + wide + "," + narrow + "]";
  EXPECT_EQ(show(true), "") << "a frame showed the list without the new clip";
  ASSERT_TRUE(test::x_close_window(x->display(), test::kPickerTitle));
  ASSERT_TRUE(shell_pump_until(hidden, 10s));
  stay_hidden();
  // A delete: the clip that headed the list is gone.
  history = "[" + narrow + "]";
  EXPECT_EQ(show(false), "") << "a frame showed the deleted clip";
  ::XCloseDisplay(dpy);
}

// The desktop entry scripts/run installs, written here into a private data home.
TEST_F(GtkShellFixture, ALinkOpenedByTheDesktopReachesTheRunningCopysPage) {
  for (const char* tool : {"xdg-open", "xdg-mime"})
    if (!test::find_program(tool)) GTEST_SKIP() << tool << " is not installed (package xdg-utils)";
  const fs::path run = tmp / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  const std::string path_env = std::string("/usr/bin:/bin:") + (std::getenv("PATH") ? std::getenv("PATH") : "");
  const std::vector<std::string> env = {"PATH=" + path_env,
                                        "HOME=" + (tmp / "home").string(),
                                        "XDG_RUNTIME_DIR=" + run.string(),
                                        "XDG_CONFIG_HOME=" + (tmp / "config").string(),
                                        "XDG_DATA_HOME=" + (tmp / "data").string(),
                                        "XDG_DATA_DIRS=/usr/share",
                                        "DISPLAY=" + std::string(std::getenv("DISPLAY")),
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "NO_AT_BRIDGE=1"};
  const auto install =
      test::run_program({(test::source_dir() / "scripts/install-desktop-entry").string(), KST_KESTRALON_BIN}, env, 30s);
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;

  // This process is the running copy: it holds the guard the second copy finds.
  auto paths = platform::single_instance_paths(run.string(), tmp / "data" / "kestralon");
  ASSERT_TRUE(paths);
  fs::create_directories(paths->lock_dir);
  auto real_guard = platform::make_linux_single_instance(paths->lock_dir, paths->socket_dir);
  ASSERT_EQ(real_guard->acquire(), platform::SingletonProbe::kAcquired);
  ShellBuilder b = builder();
  b.second_launch = [this](AppHandle& handle, const std::vector<std::string>& args, std::string_view cwd) {
    single_instance_second_launch(handle, args, cwd,
                                  [&](std::string_view url) { deep_link_handle(handle, state, url); });
  };
  auto context = app::generate_app_context();
  ASSERT_TRUE(context.ok());
  GtkShellOptions options;
  options.window_program = KST_KESTRALON_BIN;
  options.ephemeral_storage = true;
  auto made = make_gtk_shell(std::move(b), *context, *real_guard, threads, std::move(options));
  ASSERT_TRUE(made.ok()) << made.error().to_string();
  auto shell = std::move(made).value();
  shell->handle().show_main_window();
  ASSERT_EQ(shell_wait_for(*shell, "main", "document.getElementById('ver').textContent", "v0.21.56"), "v0.21.56");
  (void)shell_eval(
      *shell, "main",
      "kst.listen('deep-link-code', (e) => { document.body.dataset.link = JSON.stringify(e.payload); }); 1");

  auto opener = test::ChildProcess::start(
      {{"xdg-open", "kestralon://link?code=ABC"}, env, tmp / "open.out", tmp / "open.err", std::nullopt});
  ASSERT_TRUE(opener);
  const std::string want = R"({"code":"ABC","base":null})";
  EXPECT_EQ(shell_wait_for(*shell, "main", "String(document.body.dataset.link)", want), want)
      << test::read_file(tmp / "open.err");
  EXPECT_EQ(shell_slot_read(state.pending_deep_link), (DeepLink{"ABC", std::nullopt}));
  (void)opener->wait_for(10s);
}

}  // namespace
}  // namespace kst::desktop::shell
