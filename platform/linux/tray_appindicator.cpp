// The tray over Ayatana AppIndicator (StatusNotifier items) and GTK menus. Every change runs on the
// GTK main context: a call from another thread is carried there and answers success at once (a
// menu change that later fails is dropped, which is what its callers do with failures anyway).

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/log.hpp"
#include "platform/platform_error.hpp"
#include "platform/tray.hpp"

namespace kst::platform {
namespace {

// In the thread that owns the main context the job runs before this returns; from elsewhere it is
// handed over and the caller does not wait for it.
void tray_on_main_context(std::function<void()> job) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) {
    job();
    return;
  }
  // The job moves to the heap because it may run after this call has returned. The destroy
  // callback frees it once it has run.
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      ctx, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Runs the source once; otherwise the loop would call the job again and again.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Whether a StatusNotifier watcher answers on the session bus (without one nothing shows the icon).
bool tray_host_present(std::string* why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    *why = err ? err->message : "no session bus";
    if (err) g_error_free(err);
    return false;
  }
  // The call blocks its thread for at most 2 seconds. It asks the bus itself who owns the name, so
  // the watcher need not answer.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    *why = err ? err->message : "the bus did not answer";
    if (err) g_error_free(err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) *why = "no StatusNotifier host on the session bus";
  return owned != FALSE;
}

class AppIndicatorTray final : public Tray {
 public:
  // Gives back the reference that add_now() took for each item. Submenus are not released here,
  // because they belong to their items.
  ~AppIndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    for (auto& [id, w] : items_) g_object_unref(w.item);
  }

  Status create_icon(std::string_view icon_id, std::string_view tooltip, const TrayImage& image,
                     std::string_view menu) override {
    // The views are copied into strings, since the caller's text may be gone by the time the job
    // runs.
    tray_on_main_context([this, icon_id = std::string(icon_id), tooltip = std::string(tooltip), image,
                          menu = std::string(menu)] { create_now(icon_id, tooltip, image, menu); });
    return {};
  }

  void remove_icon(std::string_view icon_id) override {
    tray_on_main_context([this, icon_id = std::string(icon_id)] {
      // Passive hides the icon but keeps the indicator object and its menu.
      if (indicator_ && icon_id == icon_id_) app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    });
  }

  Status set_tooltip(std::string_view icon_id, std::string_view tooltip) override {
    tray_on_main_context([this, icon_id = std::string(icon_id), tooltip = std::string(tooltip)] {
      // The tooltip is passed on as the indicator's title. Without an indicator, or with another
      // icon's id, nothing happens.
      if (indicator_ && icon_id == icon_id_) app_indicator_set_title(indicator_, tooltip.c_str());
    });
    return {};
  }

  Status add_item(const TrayItemSpec& spec) override {
    tray_on_main_context([this, spec] { add_now(spec); });
    return {};
  }

  Status menu_insert(std::string_view menu, std::size_t position, std::string_view item) override {
    tray_on_main_context([this, menu = std::string(menu), position, item = std::string(item)] {
      // Both names are looked up when the job runs, not when it is queued, so an item whose
      // add_item() was queued just before is found. An unknown name, or a target that is not a
      // submenu, makes this do nothing.
      auto m = items_.find(menu);
      auto i = items_.find(item);
      if (m == items_.end() || !m->second.menu || i == items_.end()) return;
      gtk_menu_shell_insert(GTK_MENU_SHELL(m->second.menu), i->second.item, static_cast<gint>(position));
      // GTK creates widgets hidden, so an item must be shown to appear in its menu.
      gtk_widget_show(i->second.item);
    });
    return {};
  }

  Status menu_append(std::string_view menu, std::string_view item) override {
    tray_on_main_context([this, menu = std::string(menu), item = std::string(item)] {
      auto m = items_.find(menu);
      auto i = items_.find(item);
      if (m == items_.end() || !m->second.menu || i == items_.end()) return;
      gtk_menu_shell_append(GTK_MENU_SHELL(m->second.menu), i->second.item);
      gtk_widget_show(i->second.item);
    });
    return {};
  }

  Status menu_remove(std::string_view menu, std::string_view item) override {
    tray_on_main_context([this, menu = std::string(menu), item = std::string(item)] {
      auto m = items_.find(menu);
      auto i = items_.find(item);
      if (m == items_.end() || !m->second.menu || i == items_.end()) return;
      // The item may sit in another menu or in none, and GTK accepts only a container's own child
      // for removal. The entry's own reference keeps the removed item alive, so it can be inserted
      // again.
      if (gtk_widget_get_parent(i->second.item) == m->second.menu)
        gtk_container_remove(GTK_CONTAINER(m->second.menu), i->second.item);
    });
    return {};
  }

  Status set_text(std::string_view item, std::string_view label) override {
    tray_on_main_context([this, item = std::string(item), label = std::string(label)] {
      auto i = items_.find(item);
      if (i != items_.end() && GTK_IS_MENU_ITEM(i->second.item))
        gtk_menu_item_set_label(GTK_MENU_ITEM(i->second.item), label.c_str());
    });
    return {};
  }

  Status set_checked(std::string_view item, bool checked) override {
    tray_on_main_context([this, item = std::string(item), checked] {
      auto i = items_.find(item);
      if (i == items_.end() || !GTK_IS_CHECK_MENU_ITEM(i->second.item)) return;
      // Setting the mark emits "activate"; that is not the user's click.
      quiet_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(i->second.item), checked ? TRUE : FALSE);
      // GTK emits the signal within the call above, so activated() has already seen the flag when
      // it is cleared.
      quiet_ = false;
    });
    return {};
  }

  void on_activate(std::function<void(std::string_view item)> handler) override {
    // This call is not carried to the main context; the lock lets it replace the handler while a
    // click is being handled there.
    std::lock_guard l(handler_m_);
    handler_ = std::move(handler);
  }

 private:
  // One menu item by id. Its address in items_ is also the user data of the item's "activate"
  // signal, so an entry has to stay in place while its widget can emit.
  struct Entry {
    GtkWidget* item = nullptr;  // owned reference
    GtkWidget* menu = nullptr;  // for submenus, owned by the item
    std::string id;
  };

  // Reports a click with the item's id. For a check item GTK has already flipped the mark by the
  // time this runs.
  static void activated(GtkMenuItem*, gpointer p) {
    auto* e = static_cast<Entry*>(p);
    auto* self = static_cast<AppIndicatorTray*>(g_object_get_data(G_OBJECT(e->item), "kst-tray"));
    if (!self || self->quiet_) return;
    std::function<void(std::string_view)> handler;
    {
      std::lock_guard l(self->handler_m_);
      // The handler is copied under the lock and called outside it, so it may itself call
      // on_activate() without a deadlock.
      handler = self->handler_;
    }
    if (handler) handler(e->id);
  }

  void add_now(const TrayItemSpec& spec) {
    // A second item with the same id is ignored; the first keeps its label and state.
    if (items_.contains(spec.id)) return;
    Entry e;
    e.id = spec.id;
    switch (spec.kind) {
      case TrayItemSpec::Kind::kSeparator:
        e.item = gtk_separator_menu_item_new();
        break;
      case TrayItemSpec::Kind::kCheck:
        e.item = gtk_check_menu_item_new_with_label(spec.label.c_str());
        // Set before the signal is connected below, so the initial mark is not reported as a click
        // and quiet_ is not needed.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e.item), spec.checked ? TRUE : FALSE);
        break;
      case TrayItemSpec::Kind::kSubmenu:
        e.item = gtk_menu_item_new_with_label(spec.label.c_str());
        e.menu = gtk_menu_new();
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(e.item), e.menu);
        break;
      case TrayItemSpec::Kind::kPlain:
        e.item = gtk_menu_item_new_with_label(spec.label.c_str());
        break;
    }
    // New widgets carry a floating reference, which the first menu would take over. Sinking it
    // makes the reference ours, so taking the item out of a menu does not destroy it.
    g_object_ref_sink(e.item);
    gtk_widget_set_sensitive(e.item, spec.enabled ? TRUE : FALSE);
    g_object_set_data(G_OBJECT(e.item), "kst-tray", this);
    // The map stores a copy of e, so the signal below must be given the address of that copy: e
    // itself ends with this function.
    auto [it, inserted] = items_.emplace(spec.id, e);
    (void)inserted;
    if (spec.kind == TrayItemSpec::Kind::kPlain || spec.kind == TrayItemSpec::Kind::kCheck)
      g_signal_connect(it->second.item, "activate", G_CALLBACK(activated), &it->second);
  }

  void create_now(const std::string& icon_id, const std::string& tooltip, const TrayImage& image,
                  const std::string& menu) {
    auto m = items_.find(menu);
    // The menu has to be added as a submenu item before the icon is created. There is one
    // indicator per tray, so once it exists further calls do nothing.
    if (m == items_.end() || !m->second.menu || indicator_) return;
    // The indicator takes its image from a file: the RGBA image is written once as a PNG.
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / "kestralon-tray";
    std::filesystem::create_directories(dir, ec);
    // Four bytes per pixel: a 32 by 32 image must have 4096. With any other size no file is
    // written, as the pixbuf would read past the data or misread it.
    if (image.width > 0 && image.rgba.size() == static_cast<std::size_t>(image.width * image.height * 4)) {
      // The pixbuf borrows the pixels without copying them, so it is saved and released while
      // image is still alive. Rows follow each other without padding, at width * 4 bytes each.
      GdkPixbuf* pix = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4, nullptr, nullptr);
      const std::string file = (dir / (icon_id + ".png")).string();
      gdk_pixbuf_save(pix, file.c_str(), "png", nullptr, nullptr);
      g_object_unref(pix);
    }
    // Without a host nothing can show the icon; the indicator's own fallback (a legacy status
    // icon on a timer) is not used: the menus stay built, and the window opens from a second launch.
    std::string why;
    if (!tray_host_present(&why)) {
      log_line("tray: the icon is not shown (" + why + ")");
      return;
    }
    // The id also serves as the icon's name, looked up in dir, which is why the file above is
    // called icon_id plus ".png".
    indicator_ = app_indicator_new_with_path(icon_id.c_str(), icon_id.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.string().c_str());
    icon_id_ = icon_id;
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(m->second.menu));
    // An indicator starts out passive, so it stays invisible until this call; title and menu are
    // in place by then.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }

  std::map<std::string, Entry, std::less<>> items_;  // window thread only; nodes never move
  AppIndicator* indicator_ = nullptr;
  std::string icon_id_;
  // Set by set_checked() and read by activated(), both on the main context, so it needs no lock.
  bool quiet_ = false;
  // Guards handler_, which is set from the caller's thread and read on the main context.
  std::mutex handler_m_;
  std::function<void(std::string_view)> handler_;
};

}  // namespace

std::unique_ptr<Tray> make_linux_tray() { return std::make_unique<AppIndicatorTray>(); }

}  // namespace kst::platform
