#pragma once
// Operating-system threads with what std::thread cannot set: a stack size and a system-level name
// (the name tools such as `top -H` and debuggers show), and the process id.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::platform {

struct ThreadSpec {
  std::string name;             // system-level name; empty: none (the thread keeps the process name)
  std::size_t stack_bytes = 0;  // 0: the thread library's default
};

// A started thread, owned by whoever holds the handle: join() waits for it to end, and a handle
// dropped before that joins it, so no thread outlives its owner.
class ThreadHandle {
 public:
  virtual ~ThreadHandle() = default;
  virtual void join() = 0;
};

class ThreadLauncher {
 public:
  virtual ~ThreadLauncher() = default;
  // Starts `body` on a new thread; fails when the system refuses the thread.
  virtual Result<std::unique_ptr<ThreadHandle>> start(const ThreadSpec& spec, std::function<void()> body) = 0;
};

// Linux names hold at most 15 bytes: longer names are cut there, never inside a UTF-8 character.
inline constexpr std::size_t kThreadNameMaxBytes = 15;
std::string thread_system_name(std::string_view name);

// pthreads with the stack size and name applied before the body runs.
ThreadLauncher& linux_thread_launcher();

// The calling process's id (used in the names of temporary files).
std::uint32_t current_process_id();

}  // namespace kst::platform
