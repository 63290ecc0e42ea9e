#pragma once
// The in-memory resolver for tests: numeric addresses answer themselves, names answer from a table.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/name_resolver.hpp"

namespace kst::platform {

class MemoryNameResolver final : public NameResolver {
 public:
  Result<std::vector<TcpAddress>> resolve(std::string_view host, std::uint16_t port) const override;
  // `host` answers these addresses (an empty list is an empty answer).
  void set(std::string host, std::vector<std::string> ips);
  // A name not in the table fails with this text.
  std::string unknown_text = "Name or service not known";
  std::vector<std::string> asked() const;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::vector<std::string>, std::less<>> names_;
  mutable std::vector<std::string> asked_;
};

}  // namespace kst::platform
