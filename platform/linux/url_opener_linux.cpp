#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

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

  Status reveal(const std::filesystem::path& file) override {
    if (file_manager_show_item(file)) return ok_status();
    return open(file.parent_path().string());
  }

 private:
  std::string launcher_;
};

}  // namespace

std::unique_ptr<UrlOpener> make_linux_url_opener(std::string launcher) {
  return std::make_unique<SpawnUrlOpener>(std::move(launcher));
}

}  // namespace kst::platform
