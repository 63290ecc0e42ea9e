#pragma once
// One environment variable of this process set (or removed) for a scope, and put back as it was.

#include <optional>
#include <string>

namespace kst::test {

class ScopedEnv {
 public:
  // nullopt removes the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kst::test
