#include "platform/tcp.hpp"

#include <fmt/format.h>

namespace kst::platform {

std::string tcp_address_text(const TcpAddress& a) {
  if (a.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", a.ip, a.port);
  return fmt::format("{}:{}", a.ip, a.port);
}

}  // namespace kst::platform
