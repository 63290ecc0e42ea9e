#pragma once
// Keeping the computer awake while the program serves others. Each hold has a holder thread
// "keep-awake" (named, under the thread guard) that makes the request, reports whether the system
// accepted it, then waits until the hold is released and withdraws it. The handle is the release
// and owns the holder: dropping it wakes the holder and joins it, so the computer may sleep again
// once the drop returns. Several holds may stand at once.

#include <memory>
#include <optional>
#include <string_view>

#include "platform/sleep_inhibitor.hpp"
#include "platform/threads.hpp"

namespace kst::desktop::app {

inline constexpr std::string_view kKeepAwakeWebReason = "Web Access is on";
inline constexpr std::string_view kKeepAwakeSharedFilesReason = "Kestralon shared files";

class KeepAwakeHandle {
 public:
  struct Release;
  explicit KeepAwakeHandle(std::shared_ptr<Release> release);
  KeepAwakeHandle(KeepAwakeHandle&&) noexcept = default;
  KeepAwakeHandle& operator=(KeepAwakeHandle&& other) noexcept;
  KeepAwakeHandle(const KeepAwakeHandle&) = delete;
  KeepAwakeHandle& operator=(const KeepAwakeHandle&) = delete;
  ~KeepAwakeHandle();

 private:
  void release();
  std::shared_ptr<Release> release_;
};

// Blocks until the holder has reported. Nothing, with one log line, when the holder cannot be
// started, the system refuses, or the holder ends before it reports.
std::optional<KeepAwakeHandle> keep_awake_start(platform::SleepInhibitor& inhibitor, platform::ThreadLauncher& threads,
                                                std::string_view reason);

}  // namespace kst::desktop::app
