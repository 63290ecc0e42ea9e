#pragma once
// A system-wide keyboard shortcut (accelerator text such as "CmdOrCtrl+Shift+V"). Registration
// fails with a text for an accelerator that does not parse or that the system refuses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::platform {

class GlobalHotkey {
 public:
  virtual ~GlobalHotkey() = default;
  virtual Status register_accelerator(std::string_view accel, std::function<void()> on_press) = 0;
  virtual Status unregister_accelerator(std::string_view accel) = 0;
  // Where the desktop answers a registration later (the portal may ask the user, or bind
  // nothing): why the shortcut does nothing until one is bound by hand. None while it is bound or
  // the answer has not come. Any thread.
  virtual std::optional<std::string> unbound_reason() const = 0;
};

// What Settings and the log say where the desktop bound no shortcut: the command to bind instead.
inline constexpr std::string_view kHotkeyBindByHand =
    "add a shortcut in the desktop's keyboard settings that runs \"kestralon kestralon://picker\"";

// Checks the accelerator syntax: modifiers (CmdOrCtrl, CommandOrControl, Ctrl, Control, Alt,
// Option, Shift, Super, Meta, Cmd, Command) joined by "+" and ending in one key (a letter, a
// digit, F1..F24, or a named key such as Space, Tab, Enter, Up); at least one modifier unless the
// key is a function key. The error text says what is wrong.
Status accelerator_check(std::string_view accel);

// The accelerator in GTK's notation ("CmdOrCtrl+Shift+V" -> "<Ctrl><Shift>V"), after the check.
Result<std::string> accelerator_to_gtk(std::string_view accel);

// The accelerator as the desktop portal's shortcuts name a trigger ("CmdOrCtrl+Shift+V" ->
// "CTRL+SHIFT+v": modifiers CTRL, ALT, SHIFT and LOGO, then the key's XKB name), after the check.
Result<std::string> accelerator_to_portal_trigger(std::string_view accel);

// The one answer of a session without global shortcuts (no display at all): an Unavailable
// platform failure "global shortcuts are not available in this session". A start that meets it
// carries on without a shortcut, as expected, where any other refusal is a failure worth telling.
Error hotkeys_unavailable();
bool hotkeys_unavailable_is(const Error& e);
// A hotkey that refuses every registration with that answer; unregistering finds nothing to undo.
std::unique_ptr<GlobalHotkey> make_unavailable_global_hotkey();

// keybinder on X11. Registration runs on the GTK main context (a call from another thread waits
// for it); on Wayland, where programs cannot grab keys, it goes through the desktop portal where
// one offers global shortcuts and otherwise fails with a text that says so, and without any
// display it answers `hotkeys_unavailable`. `app_id` is the desktop entry's id the portal knows
// the program by.
std::unique_ptr<GlobalHotkey> make_linux_global_hotkey(std::string app_id = {});

// The desktop portal's GlobalShortcuts on the session bus: the desktop binds the keys and tells
// of each press, which is called on the GTK main context. nullptr when no portal on the session
// bus offers them. Use it on that context. A portal that keeps a registry of host programs is
// told `app_id` (when not empty) first, since a desktop may bind nothing for a program it cannot
// name.
std::unique_ptr<GlobalHotkey> make_portal_global_hotkey(std::string app_id = {});

}  // namespace kst::platform
