// What a second launch hands over, over arbitrary bytes: the hand-over message (whatever it reads
// builds back to a message that reads alike) and each deep link in it. Never crash, never leak.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/shell/deep_link.hpp"
#include "desktop/shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto h = kst::desktop::shell::handover_message_parse(bytes);
  const auto again =
      kst::desktop::shell::handover_message_parse(kst::desktop::shell::handover_message_build(h.working_dir, h.args));
  // An argument that is empty ends the message, so only the pieces before the first one come back.
  std::vector<std::string> kept;
  for (const auto& a : h.args) {
    if (a.empty()) break;
    kept.push_back(a);
  }
  if (again.working_dir != h.working_dir || again.args != kept) std::abort();
  (void)kst::desktop::shell::deep_link_parse(bytes);
  for (const auto& a : h.args) (void)kst::desktop::shell::deep_link_parse(a);
  return 0;
}
