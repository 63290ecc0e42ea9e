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

// For tests: records each target and each file shown; fails with `fail` when set.
class MemoryUrlOpener final : public UrlOpener {
 public:
  Status open(std::string_view target) override;
  Status reveal(const std::filesystem::path& file) override;
  std::vector<std::string> opened() const;
  std::vector<std::filesystem::path> revealed() const;
  std::string fail;

 private:
  mutable std::mutex m_;
  std::vector<std::string> opened_;
  std::vector<std::filesystem::path> revealed_;
};

}  // namespace kst::platform
