#pragma once
// The joiner's join request to a device of the vault, on a "pair-dial" thread of its own: connect,
// send the request, wait for that device's user to accept, read the hello, then wait for the
// code typed here and finish the exchange. The session is the thread's handle: the typed code
// goes in through it, the outcome comes out, and dropping it ends the connection and joins the
// thread, whatever it was waiting for.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_steps.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "desktop/pairing/pair_connect.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kDialCodeWait{180};

struct DialRequest {
  std::vector<std::string> hosts;  // IP texts
  std::uint16_t port = 0;
  kst::pairing::PairRequest request;
  kst::pairing::PairSelf self;
  std::chrono::nanoseconds code_wait = kDialCodeWait;
  std::string label = "the other computer";  // the dialled device as the log names it
};

// How a dial ended, for its last line: the other device accepted; a wait ran out (the code typed
// here, or a socket's time-out); or anything else, which reads as the other device's refusal.
enum class DialEnd : std::uint8_t { kAccepted, kTimedOut, kRefused };

// The end of a failed `outcome`: timed out when the wait for the code typed here ended without one
// (`no_code`) or on an I/O failure of kind TimedOut or WouldBlock (what a socket's time-out reads
// as); refused otherwise.
DialEnd dial_end_of(const Result<kst::pairing::JoinerResult>& outcome, bool no_code);

// The line the dial's end writes, with the error's text for the log.
std::string dial_outcome_line(DialEnd end, const Result<kst::pairing::JoinerResult>& outcome, std::string_view label);

class DialSession {
 public:
  // Starts the dial; fails only when its thread cannot start.
  static Result<std::unique_ptr<DialSession>> start(PairConnectEnv env, platform::ThreadLauncher& threads,
                                                    DialRequest request);
  ~DialSession();
  DialSession(const DialSession&) = delete;
  DialSession& operator=(const DialSession&) = delete;

  // Waits until the other device took the connection (true) or the dial ended before any did
  // (false); true, too, when `wait` passes first, the dial still trying.
  bool wait_connected(std::chrono::nanoseconds wait);
  // Hands the typed code to the thread; false once the thread has ended.
  bool submit_code(std::string code);
  // The outcome, or nothing when none came within `wait`.
  std::optional<Result<kst::pairing::JoinerResult>> wait_outcome(std::chrono::nanoseconds wait);
  // Closes the connection from any thread; the dial ends with a socket error.
  void cancel();

 private:
  struct Shared;
  explicit DialSession(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::ThreadHandle> thread_;
};

// The dial's body on the calling thread (the session runs it on "pair-dial").
Result<kst::pairing::JoinerResult> lan_pair_dial_vault(
    const PairConnectEnv& env, const DialRequest& request,
    const std::function<void(std::shared_ptr<platform::TcpStream>)>& connected,
    const std::function<std::optional<std::string>(std::chrono::nanoseconds)>& typed_code);

}  // namespace kst::desktop::pairing
