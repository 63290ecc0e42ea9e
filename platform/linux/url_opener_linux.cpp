#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/url_opener.hpp"

extern char** environ;

namespace kst::platform {
namespace {

// A file manager started by the bus for the call takes a moment; one that has not answered by then
// is taken as none, and the folder opens instead.
constexpr gint kShowItemsTimeoutMs = 5000;

std::string gerror_text(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

// Asks the session's file manager to show `file` selected in its folder: ShowItems of
// org.freedesktop.FileManager1, on a connection of its own to the session bus the environment
// names now (no shared connection outlives the call). The error when no bus or no file manager
// answered.
Status file_manager_show_item(const std::filesystem::path& file) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &err);
  if (!uri) return Error("file URI: " + gerror_text(err));
  const std::string item(uri);
  g_free(uri);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!address) return Error("session bus: " + gerror_text(err));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(address);
  if (!bus) return Error("session bus: " + gerror_text(err));
  const gchar* items[] = {item.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &err);
  (void)g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return Error("file manager: " + gerror_text(err));
  g_variant_unref(reply);
  return ok_status();
}

// Waits for the launcher's status on `status_fd` until `wait` has passed: its exit status, or
// none when it is still running then (a handler it runs in the foreground has opened).
std::optional<int> launcher_status(int status_fd, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string got;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{status_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[16];
    const ssize_t n = ::read(status_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  // The pipe closed: the status line, or nothing when the watcher was killed before it wrote.
  int status = -1;
  if (std::sscanf(got.c_str(), "%d", &status) != 1) return -1;
  return status;
}

class SpawnUrlOpener final : public UrlOpener {
 public:
  SpawnUrlOpener(std::string launcher, std::chrono::milliseconds wait) : launcher_(std::move(launcher)), wait_(wait) {}

  Status open(std::string_view target) override {
    // A short-lived shell starts a watcher in the background and exits at once; the watcher runs
    // the launcher and writes its exit status to fd 3, a pipe read here. The watcher is no child
    // of ours, so a launcher that outlives the wait is reaped by the system. The launcher and the
    // target reach the shell as positional parameters, never as shell text.
    std::string script = "command -v \"$0\" >/dev/null 2>&1 || exit 127; ( \"$0\" \"$1\" 3>&-; echo $? >&3 ) &";
    std::string shell = "/bin/sh", flag = "-c", t(target);
    char* argv[] = {shell.data(), flag.data(), script.data(), launcher_.data(), t.data(), nullptr};
    int status_pipe[2] = {-1, -1};
    if (::pipe2(status_pipe, O_CLOEXEC) != 0) return Error("start " + launcher_ + ": " + std::strerror(errno));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, status_pipe[1], 3);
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
    ::close(status_pipe[1]);
    if (rc != 0) {
      ::close(status_pipe[0]);
      return Error("start " + launcher_ + ": " + std::strerror(rc));
    }
    int shell_status = 0;
    while (::waitpid(pid, &shell_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(shell_status) && WEXITSTATUS(shell_status) == 127) {
      ::close(status_pipe[0]);
      return Error("start " + launcher_ + ": not found");
    }
    const std::optional<int> status = launcher_status(status_pipe[0], wait_);
    ::close(status_pipe[0]);
    if (!status || *status == 0) return ok_status();
    // xdg-open's 3 is "no method available"; any other failure is the launcher's own.
    if (*status == 3) return Error("no program on this computer opens it (" + launcher_ + " found none)");
    return Error(launcher_ + " could not open it (exit status " + std::to_string(*status) + ")");
  }

  Status reveal(const std::filesystem::path& file) override {
    if (file_manager_show_item(file)) return ok_status();
    return open(file.parent_path().string());
  }

 private:
  std::string launcher_;
  std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher, std::chrono::milliseconds wait) {
  return std::make_unique<SpawnUrlOpener>(std::move(launcher), wait);
}

}  // namespace kst::platform
