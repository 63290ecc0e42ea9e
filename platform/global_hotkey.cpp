/*
 * Turns shortcut text such as "Alt+F4" into the notations GTK and the desktop portal expect, and
 * supplies the hotkey object that refuses every call. Both converters run `accelerator_check`
 * first and then `accelerator_walk`, which splits the same text again and relies on that check
 * having passed. Words are matched without regard to ASCII case against constant tables, so the
 * same modifier and key lists decide what is accepted and what is translated.
 */
#include "platform/global_hotkey.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "core/base/ascii.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {

namespace {

// Also the mark by which `hotkeys_unavailable_is` recognises this answer, so both functions must
// keep using this one constant.
constexpr std::string_view kHotkeysUnavailable = "global shortcuts are not available in this session";

// Answers without looking at the accelerator, so malformed text gets the same error as a good one,
// and the press callback is dropped uncalled.
class UnavailableHotkey final : public GlobalHotkey {
 public:
  Status register_accelerator(std::string_view, std::function<void()>) override { return hotkeys_unavailable(); }
  Status unregister_accelerator(std::string_view) override { return hotkeys_unavailable(); }
  // Nothing was bound and nothing will be: the registration's own failure says so.
  std::optional<std::string> unbound_reason() const override { return std::nullopt; }
};

constexpr std::array<std::string_view, 11> kModifiers = {
    "CmdOrCtrl", "CommandOrControl", "Ctrl", "Control", "Alt", "Option", "Shift", "Super", "Meta", "Cmd", "Command"};
constexpr std::array<std::string_view, 21> kNamedKeys = {
    "Space",  "Tab",      "Enter", "Return", "Escape", "Esc",   "Backspace", "Delete", "Insert", "Home",  "End",
    "PageUp", "PageDown", "Up",    "Down",   "Left",   "Right", "Plus",      "Minus",  "Comma",  "Period"};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  for (std::string_view w : list)
    if (ascii_iequals(word, w)) return true;
  return false;
}

// The length limit leaves at most two digits, so `n` cannot overflow: "F24" passes, "F0" and "F25"
// do not. A lone "F" is refused here and accepted by `is_key` as a letter.
bool is_function_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 3 || (key[0] != 'F' && key[0] != 'f')) return false;
  int n = 0;
  for (char c : key.substr(1)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 24;
}

bool is_key(std::string_view key) {
  // The cast matters because `isalnum` is undefined for a negative `char`, which a non-ASCII byte
  // can be.
  if (key.size() == 1) return std::isalnum(static_cast<unsigned char>(key[0])) != 0;
  return is_function_key(key) || one_of(key, kNamedKeys);
}

// GDK's key names for the named keys; letters, digits and F-keys keep their spelling.
std::string gtk_key_name(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kGtkNames = {{
      {"Space", "space"},         {"Tab", "Tab"},       {"Enter", "Return"},
      {"Return", "Return"},       {"Escape", "Escape"}, {"Esc", "Escape"},
      {"Backspace", "BackSpace"}, {"Delete", "Delete"}, {"Insert", "Insert"},
      {"Home", "Home"},           {"End", "End"},       {"PageUp", "Page_Up"},
      {"PageDown", "Page_Down"},  {"Up", "Up"},         {"Down", "Down"},
      {"Left", "Left"},           {"Right", "Right"},   {"Plus", "plus"},
      {"Minus", "minus"},         {"Comma", "comma"},   {"Period", "period"},
  }};
  for (const auto& [ours, gdk] : kGtkNames)
    if (ascii_iequals(key, ours)) return std::string(gdk);
  // The size test keeps the letter "f" as written, while "f5" becomes "F5".
  if (key.size() >= 2 && (key[0] == 'f' || key[0] == 'F')) return "F" + std::string(key.substr(1));
  return std::string(key);
}

}  // namespace

Status accelerator_check(std::string_view accel) {
  if (accel.empty()) return platform_error(PlatformFault::kInvalid, "the shortcut is empty");
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so the last part is closed too. Empty parts are kept and fail
  // below: "Ctrl++V" has the unknown modifier "", "Ctrl+" the unknown key "". The plus key is
  // therefore written "Plus".
  for (std::size_t i = 0; i <= accel.size(); ++i) {
    if (i == accel.size() || accel[i] == '+') {
      parts.push_back(accel.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (!one_of(parts[i], kModifiers))
      return platform_error(PlatformFault::kInvalid, fmt::format("unknown modifier \"{}\"", parts[i]));
  const std::string_view key = parts.back();
  if (!is_key(key)) return platform_error(PlatformFault::kInvalid, fmt::format("unknown key \"{}\"", key));
  // "F5" may stand alone, but "V" or "Space" may not; Shift by itself counts as a modifier.
  if (parts.size() == 1 && !is_function_key(key))
    return platform_error(PlatformFault::kInvalid, "the shortcut needs a modifier key");
  return {};
}

namespace {

// The values index `kNames` in both converters, so the order here and in those two arrays must
// change together.
enum class AccelModifier { kCtrl, kAlt, kShift, kSuper };

// The words of a checked accelerator: each modifier in the order written, then the key.
template <class OnModifier, class OnKey>
void accelerator_walk(std::string_view accel, OnModifier on_modifier, OnKey on_key) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= accel.size(); ++i) {
    if (i != accel.size() && accel[i] != '+') continue;
    const std::string_view part = accel.substr(start, i - start);
    start = i + 1;
    if (i == accel.size()) {
      on_key(part);
      return;
    }
    // The final branch takes whatever is left as Super, so a modifier added to `kModifiers` for
    // another role needs its own branch here.
    if (one_of(part, std::array<std::string_view, 4>{"CmdOrCtrl", "CommandOrControl", "Ctrl", "Control"}))
      on_modifier(AccelModifier::kCtrl);
    else if (one_of(part, std::array<std::string_view, 2>{"Alt", "Option"}))
      on_modifier(AccelModifier::kAlt);
    else if (ascii_iequals(part, "Shift"))
      on_modifier(AccelModifier::kShift);
    else
      on_modifier(AccelModifier::kSuper);  // Super, Meta, Cmd, Command
  }
}

}  // namespace

Result<std::string> accelerator_to_gtk(std::string_view accel) {
  KST_TRY_STATUS(accelerator_check(accel));
  static constexpr std::array<std::string_view, 4> kNames{"<Ctrl>", "<Alt>", "<Shift>", "<Super>"};
  std::string out;
  // Modifiers keep their written order and repeats: "Alt+pageup" gives "<Alt>Page_Up".
  accelerator_walk(
      accel, [&](AccelModifier m) { out += kNames[static_cast<std::size_t>(m)]; },
      [&](std::string_view key) { out += gtk_key_name(key); });
  return out;
}

Result<std::string> accelerator_to_portal_trigger(std::string_view accel) {
  KST_TRY_STATUS(accelerator_check(accel));
  static constexpr std::array<std::string_view, 4> kNames{"CTRL+", "ALT+", "SHIFT+", "LOGO+"};
  std::string out;
  accelerator_walk(
      accel, [&](AccelModifier m) { out += kNames[static_cast<std::size_t>(m)]; },
      [&](std::string_view part) {
        // A letter's key is named by its lower-case symbol; the named keys by GDK's names, which
        // are XKB's.
        const std::string key = gtk_key_name(part);
        // Only one-character keys are lowered, since longer key names are case-sensitive: "Ctrl+V"
        // gives "CTRL+v", "Super+PageUp" gives "LOGO+Page_Up".
        out += key.size() == 1 ? std::string(1, ascii_lower(key[0])) : key;
      });
  return out;
}

Error hotkeys_unavailable() { return platform_error(PlatformFault::kUnavailable, std::string(kHotkeysUnavailable)); }

bool hotkeys_unavailable_is(const Error& e) {
  // The fault kind alone is not enough: an Unavailable failure with another text does not match.
  return platform_fault_of(e) == PlatformFault::kUnavailable && e.message() == kHotkeysUnavailable;
}

std::unique_ptr<GlobalHotkey> make_unavailable_global_hotkey() { return std::make_unique<UnavailableHotkey>(); }

}  // namespace kst::platform
