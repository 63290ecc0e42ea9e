#include "desktop/general/one_shot_commands.hpp"

#include <utility>

#include "core/base/secret.hpp"
#include "core/format/password_policy.hpp"

namespace kst::desktop::general {

namespace {

template <class T>
std::optional<T> one_shot_take(Guarded<std::optional<T>>& slot) {
  auto l = slot.lock();
  if (l.was_poisoned()) return std::nullopt;
  return std::exchange(*l, std::nullopt);
}

}  // namespace

std::optional<std::string> take_pending_tab(Guarded<std::optional<std::string>>& slot) { return one_shot_take(slot); }

std::optional<account::DeepLinkCode> take_pending_deep_link(Guarded<std::optional<account::DeepLinkCode>>& slot) {
  return one_shot_take(slot);
}

std::optional<std::string> password_check(std::string& password) {
  std::optional<std::string> advice;
  if (auto problem = format::password_policy_check(password))
    advice = std::string(format::password_problem_sentence(*problem));
  secure_wipe(password);
  return advice;
}

void clipboard_note_own_copy(Guarded<std::optional<std::string>>& slot, std::string_view text) {
  std::string copy(text);
  auto l = slot.lock();
  *l = std::move(copy);
}

Status clipboard_write_own_text(platform::Clipboard& clipboard, Guarded<std::optional<std::string>>& slot,
                                std::string_view text) {
  // Noted before the write: the sync loop may see the clipboard change the moment the write lands,
  // and must already know it as the program's own (a pairing key must never travel as a clip).
  clipboard_note_own_copy(slot, text);
  if (auto written = clipboard.write_text(text, false); !written.ok()) {
    auto l = slot.lock();
    if (*l == text) l->reset();
    return written;
  }
  return {};
}

std::optional<std::string> own_copy_take(Guarded<std::optional<std::string>>& slot) {
  auto l = slot.lock();
  return std::exchange(*l, std::nullopt);
}

}  // namespace kst::desktop::general
