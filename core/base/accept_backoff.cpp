/*
 * Uses pause_ as both the next wait and the state: zero means accepting works, so only a run's
 * first failure warns and only its end is logged.
 */
#include "core/base/accept_backoff.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/log.hpp"

namespace kst {

AcceptBackoff::AcceptBackoff(std::string what, std::string_view component)
    : what_(std::move(what)), component_(component) {}

std::chrono::milliseconds AcceptBackoff::failed(std::string_view why) {
  if (pause_.count() == 0) {
    log_at(LogLevel::kWarn, component_,
           fmt::format("{}: cannot accept connections ({}); trying again with a pause", what_, why));
    pause_ = kAcceptRetryFirst;
  } else {
    // The pauses run 50, 100, 200, 400, 800, then 1000 ms, where 1600 is capped.
    pause_ = std::min(pause_ * 2, kAcceptRetryMost);
  }
  return pause_;
}

void AcceptBackoff::succeeded() {
  if (pause_.count() == 0) return;
  pause_ = {};
  log_at(LogLevel::kInfo, component_, fmt::format("{}: accepting connections again", what_));
}

}  // namespace kst
