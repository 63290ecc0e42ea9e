// The global hotkey over keybinder (an X11 key grab on the root window), and on Wayland over the
// desktop portal where one offers global shortcuts.

#include <gdk/gdk.h>
#include <keybinder.h>

#include <cstring>
#include <future>
#include <map>
#include <mutex>

#include "platform/global_hotkey.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

// Runs `job` on the GTK main context and waits for its answer (at once when already there).
Status hotkey_on_main(const std::function<Status()>& job) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) return job();
  if (g_main_context_acquire(ctx)) {
    // No loop runs yet (start-up): the context is ours for the call.
    Status st = job();
    g_main_context_release(ctx);
    return st;
  }
  auto promise = std::make_shared<std::promise<Status>>();
  auto future = promise->get_future();
  auto* boxed = new std::function<void()>([job, promise] { promise->set_value(job()); });
  g_main_context_invoke_full(
      ctx, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return platform_error(PlatformFault::kUnavailable, "the window thread did not answer");
  return future.get();
}

class KeybinderHotkey final : public GlobalHotkey {
 public:
  explicit KeybinderHotkey(std::string app_id) : app_id_(std::move(app_id)) {}

  std::optional<std::string> unbound_reason() const override {
    std::lock_guard l(m_);
    return portal_ ? portal_->unbound_reason() : std::nullopt;
  }

  Status register_accelerator(std::string_view accel, std::function<void()> on_press) override {
    auto gtk = accelerator_to_gtk(accel);
    if (!gtk) return gtk.error();
    return hotkey_on_main([this, accel = std::string(accel), key = *gtk, on_press = std::move(on_press)]() -> Status {
      if (gdk_display_get_default() == nullptr) return hotkeys_unavailable();
      if (!x11_display()) {
        if (GlobalHotkey* portal = wayland_portal()) return portal->register_accelerator(accel, on_press);
        return platform_error(PlatformFault::kUnavailable,
                              "global shortcuts need an X11 session; this desktop does not let programs grab keys");
      }
      init_once();
      {
        // keybinder would add a second handler to our own grab; one registration per shortcut.
        std::lock_guard l(m_);
        if (bound_.contains(key)) return platform_error(PlatformFault::kRefused, "the shortcut is already registered");
      }
      auto slot = std::make_unique<std::function<void()>>(on_press);
      if (!keybinder_bind(key.c_str(), &KeybinderHotkey::pressed, slot.get()))
        return platform_error(PlatformFault::kRefused, "the shortcut is already in use by another program");
      std::lock_guard l(m_);
      bound_[key] = std::move(slot);
      return {};
    });
  }

  Status unregister_accelerator(std::string_view accel) override {
    auto gtk = accelerator_to_gtk(accel);
    if (!gtk) return gtk.error();
    return hotkey_on_main([this, accel = std::string(accel), key = *gtk]() -> Status {
      if (portal_) return portal_->unregister_accelerator(accel);
      std::lock_guard l(m_);
      auto it = bound_.find(key);
      if (it == bound_.end()) return platform_error(PlatformFault::kInvalid, "the shortcut is not registered");
      keybinder_unbind(key.c_str(), &KeybinderHotkey::pressed);
      bound_.erase(it);
      return {};
    });
  }

 private:
  static void pressed(const char*, void* data) { (*static_cast<std::function<void()>*>(data))(); }

  // By type name: GDK's X11 header would bring Xlib's macros into this file.
  static bool x11_display() {
    GdkDisplay* d = gdk_display_get_default();
    return d && std::strcmp(G_OBJECT_TYPE_NAME(d), "GdkX11Display") == 0;
  }

  // The portal's shortcuts, looked for once (on the main context).
  GlobalHotkey* wayland_portal() {
    if (!portal_asked_) {
      portal_asked_ = true;
      auto made = make_portal_global_hotkey(app_id_);
      std::lock_guard l(m_);
      portal_ = std::move(made);
    }
    return portal_.get();
  }

  static void init_once() {
    static std::once_flag once;
    // Our shortcuts name keys and modifiers as pressed ("Ctrl+Shift+V"); keybinder's default
    // "cooked" matching folds Shift into the symbol it produces, so such a press never matched.
    std::call_once(once, [] {
      keybinder_init();
      keybinder_set_use_cooked_accelerators(FALSE);
    });
  }

  const std::string app_id_;
  mutable std::mutex m_;
  std::map<std::string, std::unique_ptr<std::function<void()>>> bound_;
  // Main context only; portal_ is set under m_, so other threads may ask it for its reason.
  bool portal_asked_ = false;
  std::unique_ptr<GlobalHotkey> portal_;
};

}  // namespace

std::unique_ptr<GlobalHotkey> make_linux_global_hotkey(std::string app_id) {
  return std::make_unique<KeybinderHotkey>(std::move(app_id));
}

}  // namespace kst::platform
