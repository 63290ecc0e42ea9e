#pragma once
// The computer's host name, as the system reports it; nullopt when it cannot be read.

#include <optional>
#include <string>

namespace kst::platform {

std::optional<std::string> host_name();

}  // namespace kst::platform
