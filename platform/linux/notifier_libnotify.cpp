// Notifications through libnotify. The summary is plain text to every notification service; the
// body may be read as markup, so it is escaped.

#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "platform/notifier.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  ~LibnotifyNotifier() override {
    if (notify_is_initted()) notify_uninit();
  }

  Status show(std::string_view title, std::string_view body) override {
    std::lock_guard l(m_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
      return platform_error(PlatformFault::kUnavailable, "the notification service cannot be reached");
    const std::string summary(title);
    const std::string text = notifier_escape_body(body);
    NotifyNotification* n = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* err = nullptr;
    const bool shown = notify_notification_show(n, &err);
    g_object_unref(n);
    if (shown) return {};
    std::string why = err ? err->message : "the notification was not shown";
    if (err) g_error_free(err);
    return platform_error(PlatformFault::kUnavailable, why);
  }

 private:
  std::mutex m_;
  std::string app_name_;
};

}  // namespace

std::unique_ptr<Notifier> make_linux_notifier(std::string_view app_name) {
  return std::make_unique<LibnotifyNotifier>(std::string(app_name));
}

}  // namespace kst::platform
