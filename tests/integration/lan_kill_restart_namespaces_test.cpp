// A program killed while it works always starts again at once. Two LAN members in network
// namespaces (tests/support/lan_ns_mesh); B is driven through its page, A runs as the user starts
// it, its window open at the last exit. Round by round, B copies a text (A receives it over the
// LAN), A copies one (A captures it) or B sends A a file (A receives it), and A gets SIGKILL at a
// random moment of that. Each start must show its window (the shell's "opening settings window";
// the page inside is WebKit's to load) once it has begun; a start that does not within the limit
// prints every thread's stack of the waiting program, then fails. Each start's time is printed.
//
// KST_SOAK_KILLS sets the number of kills: 10 by default, the short form CTest runs;
// bench/lan_kill_restart.sh runs 50. KST_SOAK_WINDOW_MS sets the limit: in CTest it only catches
// a start that hangs (a sanitizer build on a loaded two-core machine is slow, not stuck), while the
// benchmark holds the optimised program to the 3 s a user may wait. KST_SOAK_SEED repeats the
// random moments of a run, and KST_SOAK_PROGRAM names the program to start in place of the one
// built beside the tests.

#include <fmt/format.h>
#include <signal.h>

#include <iostream>
#include <random>
#include <thread>

#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kWindowWithinMs = 30'000;
constexpr std::string_view kStarting = " starting\n";
constexpr std::string_view kWindowShown = "opening settings window";

int soak_env_number(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The last 4 KiB of a file, for a failure's message.
std::string tail_of(const fs::path& p) {
  const std::string text = fs::exists(p) ? read_file(p) : std::string();
  return text.size() > 4096 ? text.substr(text.size() - 4096) : text;
}

class LanKillRestart : public LanNsMeshTest {
 protected:
  void SetUp() override {
    const char* program = std::getenv("KST_SOAK_PROGRAM");
    start_mesh(
        {.program = program != nullptr && *program != '\0' ? program : KST_KESTRALON_BIN, .devices = 2, .driven = 1});
    if (!mesh_) return;
    // A's window was open when it last ended, so every start opens it again.
    ASSERT_TRUE(a().stop()) << a().log_text();
    auto folders = platform::make_memory_known_folders(
        {.home = a().tmp / "home", .config = a().config_dir(), .data = a().data_dir()});
    auto settings = desktop::settings::SettingsStore::open(*folders);
    ASSERT_TRUE(settings) << settings.error().to_string();
    ASSERT_TRUE((*settings)->change([](desktop::settings::AppConfig& c) { c.main_window_open = true; }));
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }

  // SIGKILL of A's program, as a crash or a power cut would end it; true once it has ended so.
  bool kill_a() {
    if (!a().program) return false;
    ::kill(a().program->pid(), SIGKILL);
    const auto code = a().program->wait_for(30s);
    a().program.reset();
    return code == 128 + SIGKILL;
  }
  // Every thread's stack of A's program, for a start that waits.
  std::string stacks_of_a() {
    const auto pid = a().program_pid();
    if (!pid) return "(no program)";
    auto r = run_program({"gdb", "-p", std::to_string(*pid), "-batch", "-ex", "thread apply all bt"},
                         environment_with({}), 60s);
    return r.out;
  }
};

TEST_F(LanKillRestart, EveryStartAfterAKillShowsItsWindowAgain) {
  const int kills = soak_env_number("KST_SOAK_KILLS", 10);
  const auto window_within = std::chrono::milliseconds(soak_env_number("KST_SOAK_WINDOW_MS", kWindowWithinMs));
  const auto seed = static_cast<unsigned>(soak_env_number("KST_SOAK_SEED", static_cast<int>(std::random_device{}())));
  std::cout << "kill and restart: " << kills << " kills, seed " << seed << "\n";
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment_ms(0, 1200);
  ASSERT_TRUE(a().start());
  ASSERT_TRUE(wait_until([&] { return count_of(a().log_text(), kWindowShown) >= 1; }, 30s)) << a().log_text();
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(fmt::format("kill {}", kill));
    const std::string text = fmt::format("round {} {}", kill, random());
    switch (kill % 3) {
      case 0:
        ASSERT_TRUE(b().copy("UTF8_STRING", "copied on B, " + text));
        break;
      case 1:
        ASSERT_TRUE(a().copy("UTF8_STRING", "copied on A, " + text));
        break;
      default: {
        const fs::path file = b().tmp / fmt::format("for A {}.bin", kill);
        write_file(file, std::string(std::size_t{4} << 20, static_cast<char>('a' + kill % 26)));
        const std::string queued = b().invoke("kst.invoke('transfers_send', {targetDeviceId: '" + a().id +
                                              "', paths: ['" + file.string() + "']})");
        ASSERT_NE(queued.find("transferId"), std::string::npos) << queued;
        break;
      }
    }
    // The fault's own timing, not a wait for a condition: the kill lands wherever A is.
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ASSERT_TRUE(kill_a()) << a().log_text();
    const std::string before = a().log_text();
    const std::size_t starts = count_of(before, kStarting);
    const std::size_t shown_before = count_of(before, kWindowShown);
    ASSERT_TRUE(a().start());
    // From the program's first line, so the driver's own start is not counted.
    const bool began = wait_until([&] { return count_of(a().log_text(), kStarting) > starts; }, 30s);
    const auto started = std::chrono::steady_clock::now();
    const bool shown =
        began && wait_until([&] { return count_of(a().log_text(), kWindowShown) > shown_before; }, window_within);
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "start " << kill << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms\n";
    if (!shown) std::cout << stacks_of_a() << "\n";
    ASSERT_TRUE(shown) << "no window " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                       << " ms after the start\n"
                       << a().log_text() << "\nthe program's stderr:\n"
                       << tail_of(a().tmp / "program.err");
  }
  // The last start still works: what B copies arrives.
  ASSERT_TRUE(b().copy("UTF8_STRING", "after the kills"));
  EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "after the kills"; }, 20s)) << logs();
}

}  // namespace
}  // namespace kst::test
