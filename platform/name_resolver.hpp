#pragma once
// The system resolver, for a peer address the user typed: host names and numeric addresses alike,
// IPv4 and IPv6. A call blocks until the resolver answers (a host name may wait on DNS).

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "platform/tcp.hpp"

namespace kst::platform {

class NameResolver {
 public:
  virtual ~NameResolver() = default;
  // The addresses in the resolver's order, each with `port`. A failure is the resolver's own text
  // (kUnavailable); an answer may be empty.
  virtual Result<std::vector<TcpAddress>> resolve(std::string_view host, std::uint16_t port) const = 0;
};

// getaddrinfo for stream sockets.
const NameResolver& linux_name_resolver();

}  // namespace kst::platform
