#include "platform/tcp.hpp"

#include <fmt/format.h>

namespace kst::platform {

std::string tcp_address_text(const TcpAddress& a) {
  if (a.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", a.ip, a.port);
  return fmt::format("{}:{}", a.ip, a.port);
}

std::chrono::milliseconds tcp_timeout_clamp(std::chrono::nanoseconds t) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t);
  return ms < std::chrono::milliseconds(1) ? std::chrono::milliseconds(1) : ms;
}

}  // namespace kst::platform
