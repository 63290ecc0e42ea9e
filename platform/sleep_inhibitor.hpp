#pragma once
// Holding off system sleep while the program serves others (web access, shared files). A hold is
// an owned object: while it lives the computer does not suspend; dropping it lets it sleep again.
// The display may still turn off. Several holds may stand at once.
// And telling that the computer slept: a program that sleeps for minutes between two looks of its
// own cannot tell a suspend from its own quiet, so it asks the system.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/base/result.hpp"
#include "platform/clipboard.hpp"
#include "platform/threads.hpp"

namespace kst::platform {

class SleepHold {
 public:
  virtual ~SleepHold() = default;
};

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks the system to block sleep for `reason` (shown by the system's inhibitor listings); fails
  // with the system's answer when it refuses or cannot be asked.
  virtual Result<std::unique_ptr<SleepHold>> hold(std::string_view reason) = 0;
};

// logind's Inhibit("sleep", "Kestralon", reason, "block") over the system bus; the hold is the
// descriptor logind returns. Without a system bus or logind every request fails.
std::unique_ptr<SleepInhibitor> make_logind_sleep_inhibitor();

class SleepWatch {
 public:
  virtual ~SleepWatch() = default;
  // The time the computer has spent suspended since it started: it grows across a suspend and
  // never while the computer runs, however long a thread sleeps.
  virtual std::chrono::nanoseconds suspended() const = 0;
  // The resumes the system announced since the watch started.
  virtual std::uint64_t resumes() const = 0;
  // Rung at each announced resume, from the watch's own thread; nullptr stops it.
  virtual void set_resume_wake(std::shared_ptr<ChangeWake> wake) = 0;
};

// The suspended time is CLOCK_BOOTTIME less CLOCK_MONOTONIC; the resumes are logind's
// PrepareForSleep(false) on the system bus, heard on a "sleep-watch" thread of `threads`. Without a
// system bus (or the thread) only the clocks tell, which is said in the log once.
std::shared_ptr<SleepWatch> make_logind_sleep_watch(ThreadLauncher& threads);

}  // namespace kst::platform
