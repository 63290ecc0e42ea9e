#pragma once
// The shell's own part of the program's state: its handle once it runs, the tray's menu record and
// slots, the contacts the tray offers, the send the tray's entries start, and what the pages take
// once (the tab to show, a device-link code). The program holds one inside its state and hands the
// shell that part alone. A slot whose lock is poisoned counts as unavailable: a value to store is
// dropped, a value to read is absent.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/change_bell.hpp"
#include "core/base/guarded.hpp"
#include "core/base/result.hpp"
#include "desktop/account/account_payloads.hpp"
#include "desktop/settings/settings_runtime.hpp"
#include "desktop/shell/app_handle.hpp"
#include "desktop/shell/tray_menu_record.hpp"

namespace kst::desktop::shell {

template <class T>
using Slot = Guarded<std::optional<T>>;
template <class T>
using SharedSlot = Guarded<std::shared_ptr<T>>;

template <class T>
void shell_slot_store(Slot<T>& slot, T value) {
  auto l = slot.lock();
  if (!l.was_poisoned()) *l = std::move(value);
}
template <class T>
std::optional<T> shell_slot_take(Slot<T>& slot) {
  auto l = slot.lock();
  if (l.was_poisoned()) return std::nullopt;
  return std::exchange(*l, std::nullopt);
}
template <class T>
std::optional<T> shell_slot_read(Slot<T>& slot) {
  auto l = slot.lock();
  if (l.was_poisoned()) return std::nullopt;
  return *l;
}

// An account link code that arrived as a deep link ({code, base}).
using DeepLink = account::DeepLinkCode;

// A contact the tray's "Send files..." lists.
struct ContactEntry {
  std::string email;
  std::int64_t account_id = 0;
  bool online = false;
};

struct ShellState {
  SharedSlot<AppHandle> handle;
  settings::TrayPauseSlot pause_item;
  SharedSlot<TrayMenu> tray_menu;
  Guarded<std::array<std::optional<std::uint64_t>, 8>> clip_slots;
  Guarded<std::array<std::optional<std::string>, 16>> send_slots;
  Slot<std::string> pending_tab;
  Slot<DeepLink> pending_deep_link;
  // The accepted contacts, as the contacts service last listed them.
  Guarded<std::vector<ContactEntry>> contacts;
  ChangeBell contacts_version;  // the tray sleeps on it
  // The running internet file send to an address (the tray's send entries); empty until it runs.
  Guarded<std::function<Status(std::string_view email, const std::vector<std::string>& paths)>> send_files;
};

}  // namespace kst::desktop::shell
