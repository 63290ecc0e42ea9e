#include "desktop/app/keep_awake.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/base/log.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"

namespace kst::desktop::app {

namespace {

// What wakes a holder and joins it.
struct KeepAwakeRelease {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::unique_ptr<platform::ThreadHandle> holder;  // joined once the release woke it
};

// The holder's one answer to its starter.
struct KeepAwakeReport {
  std::mutex m;
  std::condition_variable cv;
  std::optional<bool> accepted;
  bool closed = false;
};

// Closes the report channel when the holder leaves, whether or not it reported.
struct KeepAwakeReportCloser {
  std::shared_ptr<KeepAwakeReport> report;
  ~KeepAwakeReportCloser() {
    std::lock_guard l(report->m);
    report->closed = true;
    report->cv.notify_all();
  }
};

void keep_awake_holder(platform::SleepInhibitor& inhibitor, std::string reason, std::shared_ptr<KeepAwakeReport> report,
                       std::shared_ptr<KeepAwakeRelease> release) {
  KeepAwakeReportCloser closer{report};
  auto hold = inhibitor.hold(reason);
  if (!hold) log_debug("keep-awake: " + hold.error().to_string());
  {
    std::lock_guard l(report->m);
    report->accepted = hold.ok();
    report->cv.notify_all();
  }
  if (!hold) return;
  std::unique_lock l(release->m);
  release->cv.wait(l, [&] { return release->released; });
  // The hold goes out of scope here: the request is withdrawn.
}

// The holder withdraws the request and ends: the hold is gone when the release returns.
void keep_awake_release(KeepAwakeRelease& release) {
  {
    std::lock_guard l(release.m);
    release.released = true;
  }
  release.cv.notify_all();
  if (release.holder) release.holder->join();
}

}  // namespace

std::optional<KeepAwakeHandle> keep_awake_start(platform::SleepInhibitor& inhibitor, platform::ThreadLauncher& threads,
                                                std::string_view reason) {
  auto report = std::make_shared<KeepAwakeReport>();
  auto release = std::make_shared<KeepAwakeRelease>();
  GuardedThreadLauncher guarded(threads);
  auto thread = guarded.start(platform::ThreadSpec{std::string(kThreadKeepAwake), 0},
                              [&inhibitor, reason = std::string(reason), report, release] {
                                keep_awake_holder(inhibitor, reason, report, release);
                              });
  if (!thread) {
    log_line("keep-awake: could not spawn the holder thread (" + thread.error().to_string() + ")");
    return std::nullopt;
  }
  std::unique_lock l(report->m);
  report->cv.wait(l, [&] { return report->accepted.has_value() || report->closed; });
  const std::optional<bool> accepted = report->accepted;
  l.unlock();
  if (!accepted || !*accepted) {
    // The holder holds nothing and ends on its own.
    (*thread)->join();
    log_line(!accepted ? "keep-awake: the holder thread ended before it reported"
                       : "keep-awake: SetThreadExecutionState refused the request");
    return std::nullopt;
  }
  release->holder = std::move(thread).value();
  return KeepAwakeHandle([release] { keep_awake_release(*release); });
}

std::shared_ptr<KeepAwakeHolder> keep_awake_holder_new(std::shared_ptr<platform::SleepInhibitor> inhibitor,
                                                       platform::ThreadLauncher& threads) {
  return std::make_shared<KeepAwakeHolder>([inhibitor = std::move(inhibitor), &threads](std::string_view reason) {
    return keep_awake_start(*inhibitor, threads, reason);
  });
}

}  // namespace kst::desktop::app
