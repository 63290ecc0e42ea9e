#pragma once
// What every accept loop does when accepting fails. Out of descriptors (EMFILE, ENFILE), socket
// buffers (ENOBUFS) or memory (ENOMEM), the waiting connection stays queued and keeps the
// listening socket readable, so a loop that tried again at once would spin on it. Instead it
// pauses, doubling from 50 ms to 1 s, says so once, and says once that it accepts again when an
// accept works. Any failure but an interrupted call is treated so: a pause after a rarer one
// (a connection aborted while queued) costs nothing. Not thread-safe: one per accept loop.

#include <chrono>
#include <string>
#include <string_view>

namespace kst {

inline constexpr std::chrono::milliseconds kAcceptRetryFirst{50};
inline constexpr std::chrono::milliseconds kAcceptRetryMost{1'000};

class AcceptBackoff {
 public:
  // `what` names the loop in its lines ("lan", "web access"); `component` is the lines' component.
  AcceptBackoff(std::string what, std::string_view component);

  // An accept failed with `why` (the error's text): the pause before the next try. The first
  // failure of a run logs "<what>: cannot accept connections (<why>); trying again with a pause".
  std::chrono::milliseconds failed(std::string_view why);
  // An accept worked; after a run of failures it logs "<what>: accepting connections again".
  void succeeded();

 private:
  std::string what_;
  std::string component_;
  std::chrono::milliseconds pause_{0};  // zero while accepting works
};

}  // namespace kst
