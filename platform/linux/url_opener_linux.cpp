#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "platform/url_opener.hpp"

extern char** environ;

namespace kst::platform {
namespace {

class SpawnUrlOpener final : public UrlOpener {
 public:
  explicit SpawnUrlOpener(std::string launcher) : launcher_(std::move(launcher)) {}

  Status open(std::string_view target) override {
    // A short-lived shell starts the launcher in the background and exits at once: we wait for
    // the shell here, and the launcher, no longer our child, is reaped by the system. The launcher
    // and the target reach it as positional parameters, never as shell text.
    std::string script = "command -v \"$0\" >/dev/null 2>&1 || exit 127; \"$0\" \"$1\" &";
    std::string shell = "/bin/sh", flag = "-c", t(target);
    char* argv[] = {shell.data(), flag.data(), script.data(), launcher_.data(), t.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The handler starts with no signal blocked, whatever the calling thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, shell.c_str(), &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return Error("start " + launcher_ + ": " + std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return Error("start " + launcher_ + ": not found");
    return ok_status();
  }

 private:
  std::string launcher_;
};

}  // namespace

std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher) {
  return std::make_unique<SpawnUrlOpener>(std::move(launcher));
}

}  // namespace kst::platform
