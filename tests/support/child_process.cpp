/*
 * Starts programs with posix_spawnp and follows them by PID until they are reaped. The PID is the
 * one piece of state: positive while a child may still need waiting for, -1 otherwise, and
 * wait_for, stop and the destructor all go by it. run_program joins these steps for a program that
 * should end by itself, with its output in temporary files. environment_with and private_home_env
 * prepare the environment a child is given.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/support/temp_dir.hpp"

extern char** environ;

namespace kst::test {

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    // The name is the part before the first '=', so "PATH=/bin" is looked up as "PATH". Changed
    // names are left out here and those with a value appended below, so a changed variable does
    // not appear twice.
    std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes)
    if (value) out.push_back(name + "=" + *value);
  return out;
}

// Only names the folders; it creates none of them.
EnvChanges private_home_env(const std::filesystem::path& root, const std::string& display) {
  return {{"DISPLAY", display},
          {"NO_AT_BRIDGE", "1"},
          {kCpuRenderingName, "1"},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"HOME", (root / "home").string()},
          {"XDG_RUNTIME_DIR", (root / "run").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_STATE_HOME", (root / "state").string()}};
}

std::optional<ChildProcess> ChildProcess::start(const ChildOptions& o) {
  if (o.argv.empty()) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int in_pipe[2] = {-1, -1};
  if (o.stdin_text) {
    // Close-on-exec keeps the child from inheriting the pipe's write end, which would stop it from
    // ever seeing the end of its input. The copy made by dup2 on descriptor 0 stays open.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  const std::string out = o.stdout_path.empty() ? "/dev/null" : o.stdout_path.string();
  const std::string err = o.stderr_path.empty() ? "/dev/null" : o.stderr_path.string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

  // These arrays borrow the strings in o, which outlive the spawn call, and both must end with a
  // null pointer.
  std::vector<char*> argv, envp;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : o.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Reports failure through its return value, not errno, and looks a name without a slash up in
  // PATH.
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (o.stdin_text) {
    ::close(in_pipe[0]);
    if (rc == 0) {
      ::signal(SIGPIPE, SIG_IGN);  // a child that exits without reading must not end the test
      const std::string& t = *o.stdin_text;
      // This blocks while the pipe is full, so a long text needs a child that reads its input.
      ssize_t ignored = ::write(in_pipe[1], t.data(), t.size());
      (void)ignored;
    }
    ::close(in_pipe[1]);
  }
  if (rc != 0) return std::nullopt;
  ChildProcess c;
  c.pid_ = pid;
  return c;
}

ChildProcess::~ChildProcess() {
  if (running()) stop();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!running()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The child is checked before the deadline, so a zero timeout still notices one that has
    // already exited.
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by SIGKILL (9) gives 137.
      return 128 + WTERMSIG(status);
    }
    if (r < 0) {
      // There is no such child to wait for any more, so the PID is forgotten and no later signal
      // can go to it.
      pid_ = -1;
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  if (wait_for(grace)) return;
  // wait_for also returns nullopt when waitpid fails, and then pid_ is -1. Without this check
  // kill(-1, SIGKILL) would go to every process the user may signal.
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout, const std::optional<std::string>& stdin_text) {
  TempDir t;
  ChildOptions o{argv, env, t / "out", t / "err", stdin_text};
  RunResult r;
  auto child = ChildProcess::start(o);
  if (!child) return r;
  r.exit_code = child->wait_for(timeout);
  // Stopped before the files are read, so a timed-out program is no longer writing to them.
  // exit_code stays empty.
  if (!r.exit_code) child->stop();
  r.out = read_file(t / "out");
  r.err = read_file(t / "err");
  return r;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the deadline is checked, so the condition gets one try even with a zero
    // timeout.
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kst::test
