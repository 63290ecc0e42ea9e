/*
 * Resolves numeric addresses to themselves and other names from a table that tests fill, logging
 * each query.
 */
#include "platform/memory/name_resolver_memory.hpp"

#include <arpa/inet.h>

#include "platform/platform_error.hpp"

namespace kst::platform {

Result<std::vector<TcpAddress>> MemoryNameResolver::resolve(std::string_view host, std::uint16_t port) const {
  const std::string name(host);
  std::lock_guard l(m_);
  // Logged before the lookup, so numeric and failing queries are in the list too.
  asked_.push_back(name);
  unsigned char buf[16];
  // Only the validity of the text matters; the parsed bytes are dropped. "::1" with port 80 comes
  // back as "::1" and 80, and 16 bytes hold either address family.
  if (::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1)
    return std::vector<TcpAddress>{{name, port}};
  auto it = names_.find(host);
  if (it == names_.end()) return platform_error(PlatformFault::kUnavailable, unknown_text);
  std::vector<TcpAddress> out;
  for (const auto& ip : it->second) out.push_back({ip, port});
  return out;
}

void MemoryNameResolver::set(std::string host, std::vector<std::string> ips) {
  std::lock_guard l(m_);
  names_[std::move(host)] = std::move(ips);
}

std::vector<std::string> MemoryNameResolver::asked() const {
  std::lock_guard l(m_);
  return asked_;
}

}  // namespace kst::platform
