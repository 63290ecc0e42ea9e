#pragma once
// Child processes for integration tests: started directly (no shell), with an explicit
// environment and their output in files, waited for with deadlines and stopped by PID.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kst::test {

// A test window's web view draws with Skia on the CPU: on a machine without a GPU its GPU path
// runs over the software GL driver, which crashes the web process now and then (a segfault in the
// driver's worker thread, seen ending a WebDriver session mid-check).
inline constexpr const char* kCpuRenderingName = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
inline constexpr const char* kCpuRenderingEnv = "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1";

// The current environment with changes: a value of nullopt removes the variable.
using EnvChanges = std::map<std::string, std::optional<std::string>>;
std::vector<std::string> environment_with(const EnvChanges& changes);
// A private home under `root` for a program started by a test, on the display `display`: its
// own HOME and XDG folders ("home", "run", "config", "data", "state"), no Wayland, no
// accessibility bus. The caller adds what else it needs (the session bus, a theme).
EnvChanges private_home_env(const std::filesystem::path& root, const std::string& display);

struct ChildOptions {
  std::vector<std::string> argv;
  std::vector<std::string> env;           // "NAME=value" entries
  std::filesystem::path stdout_path;      // /dev/null when empty
  std::filesystem::path stderr_path;      // /dev/null when empty
  std::optional<std::string> stdin_text;  // fed through a pipe, then closed
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
      if (running()) stop();
      pid_ = o.pid_;
      o.pid_ = -1;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops the child if it still runs.
  ~ChildProcess();

  // Fails (nullopt) when the program cannot be started.
  static std::optional<ChildProcess> start(const ChildOptions& options);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Waits until the child exits or the deadline passes; its exit code (128 + signal when killed),
  // or nullopt on time-out.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL after `grace`; reaps the child.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
};

// Runs a program to its end (killed at the deadline); exit code and standard output.
struct RunResult {
  std::optional<int> exit_code;  // nullopt: did not start or timed out
  std::string out;
  std::string err;
};
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout, const std::optional<std::string>& stdin_text = {});

// Polls `ready` every 20 ms until it holds or the deadline passes.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

}  // namespace kst::test
