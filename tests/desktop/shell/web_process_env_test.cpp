// The web process's switches: a value the user set stays, and under a private X server the web
// process of a real window (in the real window process, which sets them as it starts) gets them,
// so that its collector marks without helper threads however much the page allocates and its
// scripts are never compiled however hot they run (beside a window whose user asked for the
// engine's defaults, which uses both).

#include "desktop/shell/web_process_env.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/app/app_context.hpp"
#include "desktop/shell/gtk_shell.hpp"
#include "platform/memory/single_instance_memory.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/gtk_display.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/scoped_env.hpp"

namespace kst::desktop::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMarkers = "JSC_numberOfGCMarkers";
constexpr const char* kJit = "JSC_useJIT";

TEST(WebProcessEnv, SetsEachSwitchButKeepsTheUsersValue) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    std::string expected;
  };
  for (const Case& c : {Case{kMarkers, std::nullopt, "1"}, Case{kMarkers, "4", "4"}, Case{kJit, std::nullopt, "false"},
                        Case{kJit, "true", "true"}}) {
    test::ScopedEnv user(c.name, c.user);
    web_process_env_apply();
    const char* now = std::getenv(c.name);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now, c.expected) << c.name << ", the user's value: " << c.user.value_or("<unset>");
  }
}

std::optional<std::string> env_eval(DesktopShell& shell, std::string_view script) {
  auto got = std::make_shared<std::optional<Result<std::string>>>();
  gtk_shell_evaluate(shell, "main", script, [got](Result<std::string> r) { *got = std::move(r); });
  if (!test::gtk_pump_until([&] { return got->has_value(); }, 60s) || !(*got)->ok()) return std::nullopt;
  return (*got)->value();
}

// The web processes under this test process, by pid.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (pid_t p : test::process_tree(::getpid()))
    if (test::process_name(p).starts_with("WebKitWebProces")) out.push_back(p);
  return out;
}

bool has_thread_named(pid_t pid, const std::string& name) {
  for (const auto& [tid, t] : test::thread_switches(pid))
    if (t.name == name) return true;
  return false;
}

struct WebProcessEnvWindow : ::testing::Test {
  std::shared_ptr<platform::MemorySingletonWorld> world = std::make_shared<platform::MemorySingletonWorld>();
  std::unique_ptr<platform::SingleInstance> guard = platform::make_memory_single_instance(world);
  platform::MemoryThreadLauncher threads;
  // The window process finds no value of the user's.
  test::ScopedEnv unset{kMarkers, std::nullopt};
  test::ScopedEnv unset_jit{kJit, std::nullopt};

  void SetUp() override {
    std::string why;
    if (!test::gtk_test_display(&why)) GTEST_SKIP() << "no X server for real windows: " << why;
    threads.refuse = true;  // no quit-signal thread in a test process
  }

  // A main window whose page allocates a few hundred megabytes of small objects in all, a few
  // megabytes live at a time: enough collections, each with enough to mark, for the collector to
  // call its helpers if it has any, and a loop hot enough for the compiler's threads. Answers
  // whether the web process then holds a thread named `thread`.
  std::optional<bool> page_work_starts(const std::string& thread) {
    auto context = app::generate_app_context();
    if (!context.ok()) return std::nullopt;
    ShellBuilder b;
    b.invoke = [](commands::CommandCall call, std::function<void(commands::CommandReply)> reply) {
      commands::CommandReply r;
      r.kind = commands::CommandReply::Kind::kText;
      r.json = "\"Command " + call.name + " not found\"";
      reply(r);
    };
    GtkShellOptions options;
    options.window_program = KST_KESTRALON_BIN;
    options.ephemeral_storage = true;
    auto shell = make_gtk_shell(std::move(b), *context, *guard, threads, std::move(options));
    if (!shell.ok()) return std::nullopt;
    (*shell)->handle().show_main_window();
    if (!test::gtk_pump_until([&] { return env_eval(**shell, "document.readyState") == "complete"; }, 60s))
      return std::nullopt;
    const auto done = env_eval(**shell, R"((() => {
        const keep = [];
        for (let round = 0; round < 300; ++round) {
          const batch = [];
          for (let i = 0; i < 20000; ++i) batch.push({ i, text: "item " + i });
          keep.push(batch);
          if (keep.length > 4) keep.shift();
        }
        return keep.length;
      })())");
    if (done != "4") return std::nullopt;
    const std::vector<pid_t> web = web_processes();
    if (web.size() != 1) return std::nullopt;
    return has_thread_named(web.front(), thread);
  }
};

// Beside each, the same page where the user asked for the engine's default: the threads appear,
// so the page's work does reach them.
TEST_F(WebProcessEnvWindow, TheWebProcessCollectsWithoutHelperThreadsAndCompilesNothing) {
  struct Case {
    const char* name;
    const char* user_value;
    std::string thread;
  };
  for (const Case& c : {Case{kMarkers, "8", "HeapHelper"}, Case{kJit, "true", "JITWorker"}}) {
    {
      test::ScopedEnv user(c.name, c.user_value);
      const std::optional<bool> plain = page_work_starts(c.thread);
      ASSERT_TRUE(plain.has_value()) << c.name;
      EXPECT_TRUE(*plain) << c.name;
    }
    // The shell above is gone, and with it its window process and web process.
    ASSERT_TRUE(test::gtk_pump_until([] { return web_processes().empty(); }, 30s));
    const std::optional<bool> switched = page_work_starts(c.thread);
    ASSERT_TRUE(switched.has_value()) << c.name;
    EXPECT_FALSE(*switched) << c.name;
    ASSERT_TRUE(test::gtk_pump_until([] { return web_processes().empty(); }, 30s));
  }
}

}  // namespace
}  // namespace kst::desktop::shell
