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

// What the running copy's receiver made of a hand-over message.
enum class HandoverReply : std::uint8_t {
  kTaken,     // it took the message
  kNotTaken,  // none took it (no receiver, a full queue, a copy exiting): it may be sent again
  kRefused,   // refused for good (over the receiver's size bound): sending it again changes nothing
  kNoAnswer,  // delivered whole with no answer in time: not to be sent again, it may still be taken
};
struct HandoverResult {
  HandoverReply reply = HandoverReply::kNotTaken;
  std::string reason;  // kRefused: the receiver's own words
};

// Each connection to the receiver has this long to bring its whole message; up to
// kHandoverPendingMost are read at once (a new one beyond them ends the oldest), so connections
// that say nothing hold up no other.
inline constexpr std::chrono::seconds kHandoverReceiveDeadline{5};
inline constexpr std::size_t kHandoverPendingMost = 16;

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Tries to take the guard without waiting. Once acquired it is kept until the process ends.
  virtual SingletonProbe acquire() = 0;
  // Second copy: whether the running copy's receiver is there to take a hand-over.
  virtual bool receiver_present() = 0;
  // Second copy: delivers `message` to the running copy's receiver and waits at most `timeout`
  // for its answer.
  virtual HandoverResult send(std::string_view message, std::chrono::milliseconds timeout) = 0;
  // Running copy: starts the receiver. Each message arrives whole on the receiver's own thread, in
  // the order they complete; one over `max_bytes` is refused at once, with the bound in the
  // reason; messages from other users are dropped unseen. A failing accept (out of descriptors)
  // pauses the accepting, never the connections already open.
  virtual Status listen(std::function<void(std::string message)> on_message, std::size_t max_bytes) = 0;
  // Stops the receiver and removes what it made; a message still arriving is not taken.
  virtual void stop_listening() = 0;
};

// Linux: an exclusive flock on `<lock_dir>/net.vantora.kestralon-singleton.lock` is the guard; the
// receiver is a Unix stream socket "siw.sock" in the private folder `socket_dir` (created 0700,
// and refused when another user owns it or others may enter it). The receiver checks each peer's
// uid (SO_PEERCRED) against its own. The sender writes the message and ends its side; the
// receiver's close is its answer when it took it, otherwise it writes one byte first: 'N' (not
// taken: timed out, made way, stopping) or 'R' followed by the reason (refused).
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
