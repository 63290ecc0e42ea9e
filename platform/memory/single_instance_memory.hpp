#pragma once
// The in-memory single instance for tests.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/single_instance.hpp"

namespace kst::platform {

// In memory, for tests: instances made from one MemorySingletonWorld behave as copies of the
// program on one computer.
struct MemorySingletonWorld {
  std::mutex m;
  const void* holder = nullptr;
  std::function<void(std::string)> receiver;
  bool guard_unavailable = false;  // acquire() answers kUnavailable
  bool receiver_deaf = false;      // the receiver is there but takes no message (a copy exiting)
  bool receiver_silent = false;    // a message is delivered whole and never answered (a hung copy)
  std::size_t max_bytes = 0;       // the listening receiver's bound; a larger message is refused
};
std::unique_ptr<SingleInstance> make_memory_single_instance(std::shared_ptr<MemorySingletonWorld> world);

}  // namespace kst::platform
