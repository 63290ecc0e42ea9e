/*
 * Declares a notifier that displays nothing and keeps what it was asked to show, for a test to
 * read back.
 */
#pragma once
// Notifications in memory, for tests.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifier.hpp"

namespace kst::platform {

class MemoryNotifier final : public Notifier {
 public:
  Status show(std::string_view title, std::string_view body) override;
  std::vector<std::pair<std::string, std::string>> shown() const;

 private:
  // Mutable so that the const shown() can lock it.
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

}  // namespace kst::platform
