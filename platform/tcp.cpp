/*
 * Formats addresses as text without checking that they are valid.
 */
#include "platform/tcp.hpp"

#include <fmt/format.h>

namespace kst::platform {

std::string tcp_address_text(const TcpAddress& a) {
  // A colon marks IPv6; without brackets, fd00::1 with port 80 would read as fd00::1:80.
  if (a.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", a.ip, a.port);
  return fmt::format("{}:{}", a.ip, a.port);
}

std::string tcp_scoped_ip_text(std::string_view ip, std::uint32_t scope) {
  if (scope == 0) return std::string(ip);
  return fmt::format("{}%{}", ip, scope);
}

}  // namespace kst::platform
