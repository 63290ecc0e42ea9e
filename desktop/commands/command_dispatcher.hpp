#pragma once
// Where the pages' commands run. Synchronous commands run one at a time, in the order the calls
// arrived, on the command thread, so a slow one holds no window; asynchronous commands start as
// detached tasks on the async run time (Boost.Asio), and their bodies, which do disk, credential
// store and network work, run on the bounded blocking pool. Window, tray and clipboard
// operations inside a body are the shell's to marshal to its own thread. Every call is answered
// exactly once: a name with no registered command answers "Command <name> not found".

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "desktop/commands/command_registry.hpp"
#include "platform/threads.hpp"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace kst::desktop::commands {

// Runs a thread's body under the program's thread guard (a panic ends only that thread).
using ThreadGuard = std::function<void(std::string_view label, const std::function<void()>& body)>;

struct DispatcherThreads {
  platform::ThreadLauncher* launcher = nullptr;
  ThreadGuard guard;  // none: the bodies run bare
  std::size_t runtime_workers = 2;
  std::size_t blocking_workers = 4;
};

// The plain text a call of an unknown name is rejected with, as a JSON string.
CommandReply command_not_found_reply(std::string_view name);

class CommandDispatcher {
 public:
  // Starts the command thread, the run time's workers and the blocking pool.
  static Result<std::unique_ptr<CommandDispatcher>> start(std::shared_ptr<const CommandRegistry> registry,
                                                          DispatcherThreads threads);
  // Runs what was queued to its end, then joins every thread. Not from one of its own threads.
  ~CommandDispatcher();
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // The shell's `invoke`: from any thread; `reply` is called exactly once, from one of the
  // dispatcher's threads, or at once for an unknown name.
  void invoke(CommandCall call, std::function<void(CommandReply)> reply);

  // The async run time, for services that run their sockets and timers on it; they end their
  // work on it before the dispatcher goes, which waits for it.
  boost::asio::io_context& runtime();

 private:
  struct Impl;
  explicit CommandDispatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kst::desktop::commands
