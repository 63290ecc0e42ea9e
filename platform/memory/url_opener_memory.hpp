#pragma once
// The in-memory url opener for tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace kst::platform {

// For tests: records each target; fails with `fail` when set.
class MemoryUrlOpener final : public UrlOpener {
 public:
  Status open(std::string_view target) override;
  std::vector<std::string> opened() const;
  std::string fail;

 private:
  mutable std::mutex m_;
  std::vector<std::string> opened_;
};

}  // namespace kst::platform
