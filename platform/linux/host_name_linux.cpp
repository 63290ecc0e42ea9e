/*
 * Gives the name gethostname reports, or none when the call fails.
 */
#include <unistd.h>

#include <climits>

#include "platform/host_name.hpp"

namespace kst::platform {

std::optional<std::string> host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte is held back and stays zero, so the text always ends.
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace kst::platform
