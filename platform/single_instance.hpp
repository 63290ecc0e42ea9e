#pragma once
// One running copy per user. The guard is a lock that only one process can hold; the running copy
// also keeps a receiver that a second launch hands its working folder and arguments to. The
// message is opaque bytes here; the shell owns its format.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace kst::platform {

enum class SingletonProbe : std::uint8_t {
  kAcquired,       // this process holds the guard now (until it ends)
  kHeldElsewhere,  // another copy holds it
  kUnavailable,    // the guard cannot be made at all; the caller may run unguarded
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Tries to take the guard without waiting. Once acquired it is kept until the process ends.
  virtual SingletonProbe acquire() = 0;
  // Second copy: whether the running copy's receiver is there to take a hand-over.
  virtual bool receiver_present() = 0;
  // Second copy: delivers `message` to the running copy's receiver and waits at most `timeout`
  // for it to be taken; false when it could not be delivered in time.
  virtual bool send(std::string_view message, std::chrono::milliseconds timeout) = 0;
  // Running copy: starts the receiver. Each message arrives whole (at most `max_bytes`) on the
  // receiver's own thread; messages from other users are dropped unseen.
  virtual Status listen(std::function<void(std::string message)> on_message, std::size_t max_bytes) = 0;
  // Stops the receiver and removes what it made.
  virtual void stop_listening() = 0;
};

// Linux: an exclusive flock on `<lock_dir>/net.vantora.kestralon-singleton.lock` is the guard; the
// receiver is a Unix stream socket "siw.sock" in the private folder `socket_dir` (created 0700,
// and refused when another user owns it or others may enter it). The receiver checks each peer's
// uid (SO_PEERCRED) against its own.
std::unique_ptr<SingleInstance> make_linux_single_instance(std::filesystem::path lock_dir,
                                                           std::filesystem::path socket_dir);

// Where the Linux guard lives: $XDG_RUNTIME_DIR when it is set and absolute, else `data_dir`.
struct SingleInstancePaths {
  std::filesystem::path lock_dir;
  std::filesystem::path socket_dir;
};
std::optional<SingleInstancePaths> single_instance_paths(const std::optional<std::string>& xdg_runtime_dir,
                                                         const std::optional<std::filesystem::path>& data_dir);

}  // namespace kst::platform
