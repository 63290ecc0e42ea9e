#include "desktop/app/keep_awake.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/base/log.hpp"
#include "desktop/app/log_file.hpp"
#include "desktop/app/named_threads.hpp"

namespace kst::desktop::app {

struct KeepAwakeHandle::Release {
  std::mutex m;
  std::condition_variable cv;
  bool released = false;
  std::unique_ptr<platform::ThreadHandle> holder;  // joined once the release woke it
};

namespace {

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
                       std::shared_ptr<KeepAwakeHandle::Release> release) {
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

}  // namespace

KeepAwakeHandle::KeepAwakeHandle(std::shared_ptr<Release> release) : release_(std::move(release)) {}

KeepAwakeHandle& KeepAwakeHandle::operator=(KeepAwakeHandle&& other) noexcept {
  if (this != &other) {
    release();
    release_ = std::move(other.release_);
  }
  return *this;
}

KeepAwakeHandle::~KeepAwakeHandle() { release(); }

void KeepAwakeHandle::release() {
  if (!release_) return;
  {
    std::lock_guard l(release_->m);
    release_->released = true;
  }
  release_->cv.notify_all();
  // The holder withdraws the request and ends: the hold is gone when the release returns.
  if (release_->holder) release_->holder->join();
  release_.reset();
}

std::optional<KeepAwakeHandle> keep_awake_start(platform::SleepInhibitor& inhibitor, platform::ThreadLauncher& threads,
                                                std::string_view reason) {
  auto report = std::make_shared<KeepAwakeReport>();
  auto release = std::make_shared<KeepAwakeHandle::Release>();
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
  return KeepAwakeHandle(release);
}

}  // namespace kst::desktop::app
