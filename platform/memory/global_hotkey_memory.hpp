#pragma once
// A global hotkey in memory, for tests.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/global_hotkey.hpp"

namespace kst::platform {

// In memory, for tests: registers what parses, refuses what is in `taken` as already in use.
class MemoryGlobalHotkey final : public GlobalHotkey {
 public:
  Status register_accelerator(std::string_view accel, std::function<void()> on_press) override;
  Status unregister_accelerator(std::string_view accel) override;
  // Calls the handler of a registered accelerator; false when none is registered.
  bool press(std::string_view accel);
  std::optional<std::string> unbound_reason() const override { return unbound; }

  std::set<std::string> taken;
  std::optional<std::string> unbound;  // what a desktop that bound nothing would say
  std::map<std::string, std::function<void()>, std::less<>> registered;
};

}  // namespace kst::platform
