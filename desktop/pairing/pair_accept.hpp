#pragma once
// Accepting a parked join request: the vault is made ready first (a repair may read a slow
// shared location), then a code is minted and the accept session starts on its own "pair-accept"
// thread on the request's connection. The wait for the moment the code may be shown begins only
// after the vault is ready, so a slow repair never turns every accept stale.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/result.hpp"
#include "core/pairing/pairing_messages.hpp"
#include "core/pairing/pairing_registry.hpp"
#include "desktop/pairing/approver_attempt.hpp"
#include "desktop/pairing/pair_threads.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

inline constexpr std::chrono::seconds kAcceptShowWindow{5};

enum class AcceptSeen { kShown, kTimedOut, kClosed };

struct AcceptStarted {
  std::string code_id;
  SecretBytes code;  // "dddd-dddd"; show it only when `seen` is kShown
  AcceptSeen seen = AcceptSeen::kTimedOut;
};

struct AcceptRequest {
  std::shared_ptr<platform::TcpStream> connection;
  kst::pairing::PairRequest request;
  // The vault the joiner is let into, made ready (repaired) first.
  std::function<Result<ApproverVault>()> prepare;
  // Hears the session's end on the accept thread, with the vault it ran on.
  std::function<void(Result<kst::pairing::ApproverResult>, const ApproverVault&)> finished;
  std::chrono::nanoseconds show_window = kAcceptShowWindow;
};

Result<AcceptStarted> pair_accept_start(PairThreads& threads, kst::pairing::PairingRegistry& registry,
                                        AcceptRequest accept);

}  // namespace kst::desktop::pairing
