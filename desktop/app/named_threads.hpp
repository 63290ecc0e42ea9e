#pragma once
// The program's long-running plain threads. Labelled threads run their body under the guard, so
// that a panic ends only that thread and leaves "thread <label> panicked; see crash marker" in
// the log after the panic hook's own line; their label is not given to the operating system.
// Threads with a system-level name (cut to the platform's limit) run without the guard.

#include <functional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

// The labels of the guarded threads.
inline constexpr std::string_view kThreadPairDial = "pair-dial";
inline constexpr std::string_view kThreadPairAccept = "pair-accept";
inline constexpr std::string_view kThreadWebOwnerEvents = "web-owner-events";
inline constexpr std::string_view kThreadModeApply = "mode-apply";
inline constexpr std::string_view kThreadEngineStartRetry = "engine-start-retry";
inline constexpr std::string_view kThreadPairWatch = "pair-watch";
inline constexpr std::string_view kThreadSync = "sync";
inline constexpr std::string_view kThreadFilesendSupervisor = "filesend-supervisor";
inline constexpr std::string_view kThreadPairAdvert = "pair-advert";
inline constexpr std::string_view kThreadBackendWriter = "backend-writer";
inline constexpr std::string_view kThreadKeepAwake = "keep-awake";
inline constexpr std::string_view kThreadTrayTask = "tray-task";
inline constexpr std::string_view kThreadPageWatch = "page-watch";

// Runs `body`; returns when it returns or fails. A failure (a panic, or any exception, which is
// first handed to the panic hook as one) is logged with the guard line and swallowed.
void run_guarded_thread(std::string_view label, const std::function<void()>& body);

// Starts a thread with a system-level name and no guard (a failure reaches the panic hook and ends
// the thread, without a guard line); the caller keeps the handle and joins it.
Result<std::unique_ptr<platform::ThreadHandle>> spawn_named_thread(platform::ThreadLauncher& launcher,
                                                                   std::string_view name, std::function<void()> body);

// Starts every thread of `inner` under the guard, labelled with its thread name (the sync loop's
// "sync" thread: a failure there ends the loop, never the process).
class GuardedThreadLauncher final : public platform::ThreadLauncher {
 public:
  explicit GuardedThreadLauncher(platform::ThreadLauncher& inner) : inner_(inner) {}
  Result<std::unique_ptr<platform::ThreadHandle>> start(const platform::ThreadSpec& spec,
                                                        std::function<void()> body) override;

 private:
  platform::ThreadLauncher& inner_;
};

}  // namespace kst::desktop::app
