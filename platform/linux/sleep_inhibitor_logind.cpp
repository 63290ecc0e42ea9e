/*
 * Keeps the computer awake by holding a lock that logind hands out as a file descriptor. A hold is
 * one Inhibit call on the system bus; the descriptor in its answer is wrapped in an object, and
 * logind keeps the lock for as long as that descriptor stays open. Dropping the object closes it
 * and so ends the hold.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>

#include "platform/sleep_inhibitor.hpp"

namespace kst::platform {
namespace {

class DescriptorHold final : public SleepHold {
 public:
  explicit DescriptorHold(int fd) : fd_(fd) {}
  ~DescriptorHold() override { ::close(fd_); }
  DescriptorHold(const DescriptorHold&) = delete;
  DescriptorHold& operator=(const DescriptorHold&) = delete;

 private:
  int fd_;
};

// Takes ownership of the error: it is freed here, so the caller must not read it afterwards.
std::string take_gerror(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  Result<std::unique_ptr<SleepHold>> hold(std::string_view reason) override {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!bus) return Error("system bus: " + take_gerror(err));
    const std::string why(reason);
    GUnixFDList* out_fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Kestralon", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &out_fds, nullptr, &err);
    g_object_unref(bus);
    if (!reply) return Error("logind Inhibit: " + take_gerror(err));
    gint32 index = -1;
    // The reply carries only an index; the descriptor itself travels beside the message in
    // out_fds.
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (out_fds) {
      // The list hands out a duplicate, so releasing the list leaves this descriptor open and ours
      // to close.
      fd = g_unix_fd_list_get(out_fds, index, &err);
      g_object_unref(out_fds);
    }
    if (fd < 0) return Error("logind Inhibit: " + (err ? take_gerror(err) : std::string("no descriptor returned")));
    return std::unique_ptr<SleepHold>(std::make_unique<DescriptorHold>(fd));
  }
};

}  // namespace

std::unique_ptr<SleepInhibitor> make_logind_sleep_inhibitor() { return std::make_unique<LogindSleepInhibitor>(); }

}  // namespace kst::platform
