/*
 * Passes the features' requests on to the shell. Each window call takes the handle afresh from the
 * shared state; while there is none, calls that return a status or a result answer with the
 * no-windows error, and the shortcut and tab calls do nothing. Links go through the host instead
 * and need no window handle.
 */
#include "desktop/app/shell_service.hpp"

#include "desktop/shell/hotkey.hpp"
#include "desktop/shell/main_window.hpp"

namespace kst::desktop::app {

Status ShellService::start(service::ServiceContext& context) {
  (void)context;
  // `commands()` and `open()` use the host without a check, so a service without one must not
  // start.
  if (!host_) return Error("no shell command host");
  return {};
}

Status ShellService::open(std::string_view target) {
  auto opened = host_->open_url(target);
  if (!opened.ok()) return Error(opened.error().message);
  return {};
}

void ShellService::shortcut_pressed() {
  if (auto h = handle()) shell::show_picker_window(*h);
}

void ShellService::show_tab(std::string_view tab) {
  if (auto h = handle()) shell::open_main_window_at(*h, state_.shell, std::string(tab));
}

// Returns a shared copy and lets the slot's lock go, so window work runs without it and the handle
// lives until the caller is done. A poisoned lock counts as no handle.
std::shared_ptr<AppHandle> ShellService::handle() {
  auto l = state_.shell.handle.lock();
  if (l.was_poisoned()) return nullptr;
  return *l;
}

Status ShellService::on_handle(const std::function<void(AppHandle&)>& operation) {
  auto h = handle();
  if (!h) return Error(std::string(service::kNoWindows));
  operation(*h);
  return {};
}

Result<std::optional<bool>> ShellService::window_visible(std::string_view label) {
  auto h = handle();
  if (!h) return Error(std::string(service::kNoWindows));
  return h->window_visible(label);
}

// The shell's open shows, un-minimises and focuses in one step, and builds a missing window.
Status ShellService::open_window(std::string_view label) {
  return on_handle([label](AppHandle& h) { h.open_window(label); });
}

Status ShellService::hide_window(std::string_view label) {
  return on_handle([label](AppHandle& h) { h.hide_window(label); });
}

Status ShellService::close_window(std::string_view label) {
  return on_handle([label](AppHandle& h) { h.close_window(label); });
}

void ShellService::accepted_changed(const std::vector<contacts::ContactEntry>& accepted) {
  {
    auto cache = state_.shell.contacts.lock();
    cache->clear();
    // An unknown online state is stored as offline.
    for (const auto& a : accepted) cache->push_back({a.email, a.account_id, a.online.value_or(false)});
  }
  // Raised after the list is replaced, so whoever sees the new number finds the new list.
  state_.shell.contacts_version.fetch_add(1);
}

}  // namespace kst::desktop::app
