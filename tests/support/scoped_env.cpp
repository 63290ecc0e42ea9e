/*
 * Keeps a copy of the variable's old value before changing it, so the destructor can tell an empty
 * value from an absent one and restore either.
 */
#include "tests/support/scoped_env.hpp"

#include <cstdlib>

namespace kst::test {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace kst::test
