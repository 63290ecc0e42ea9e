#pragma once
// The joiner's pairing listener: approvers connect, each connection is read up to the approver's
// hello on a worker of its own and parked as an invite until the user types the code shown on
// that approver (confirm) or turns it away (reject). At most 16 workers and 8 parked invites; an
// invite lives 180 s. A worker frees its slot on every way out, so a run of bad connections never
// leaves the listener refusing everyone; a connection has 10 s for its whole hello, and one address
// holds at most 2 connections being read and 2 parked invites, so a host that opens connections
// and trickles bytes, or parks invites, cannot shut the real approvers out.
//
// listen(), stop() and confirm() may come from different workers at once (Cancel pressed as a
// code completes): the listener, its accept thread and its identity have one owner, `life_`.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/pairing/pair_exchange.hpp"
#include "core/pairing/pair_steps.hpp"
#include "desktop/pairing/pair_threads.hpp"
#include "platform/tcp.hpp"

namespace kst::desktop::pairing {

inline constexpr std::size_t kJoinWorkersMax = 16;
inline constexpr std::size_t kJoinInvitesMax = 8;
inline constexpr std::chrono::seconds kJoinInviteLifetime{180};
inline constexpr std::chrono::seconds kJoinHelloDeadline{10};
inline constexpr std::size_t kJoinPerSourceMax = 2;

struct JoinListening {
  std::uint16_t port = 0;
  std::uint32_t offered_version = 0;
};

struct JoinPendingRow {
  std::string id;
  std::string approver_name;
  friend bool operator==(const JoinPendingRow&, const JoinPendingRow&) = default;
};

class JoinerListener {
 public:
  JoinerListener(platform::TcpNetwork& network, platform::ThreadLauncher& threads, const Clock& clock);
  ~JoinerListener();
  JoinerListener(const JoinerListener&) = delete;
  JoinerListener& operator=(const JoinerListener&) = delete;

  // Replaces a running listener (its invites are dropped) with one on `preferred` (this device's
  // LAN port), or on a free port when that is taken. The port is told to the approver as where
  // this device's LAN mesh will listen: the address the approver reached is the one it keeps.
  Result<JoinListening> listen(kst::pairing::PairSelf self, std::uint16_t preferred);
  // The parked invites, newest first.
  std::vector<JoinPendingRow> pending();
  // Runs the rest of the exchange on that invite's connection with the typed code. Success stops
  // the listener and drops every other invite.
  Result<kst::pairing::JoinerResult> confirm(std::string_view session_id, std::string_view code);
  // Drops that invite (its approver sees the connection end); an unknown id is no error.
  void reject(std::string_view session_id);
  // Stops accepting and drops every invite.
  void stop();

  std::size_t active_workers() const { return workers_.load(); }
  bool listening() const;

 private:
  struct Invite {
    std::shared_ptr<platform::TcpStream> conn;
    kst::pairing::HelloChecked hello;
    std::chrono::steady_clock::time_point arrived;
    std::uint64_t seq = 0;
    std::string source;
  };
  struct Reading {
    std::string source;
    std::chrono::steady_clock::time_point since;
  };
  // One accept thread per listener: the listener and the flag are handed to it, so a later
  // listen() never changes what a running loop reads.
  void accept_loop(platform::TcpListener& listener, std::shared_ptr<std::atomic<bool>> stop_flag,
                   std::uint32_t offered);
  void worker(std::shared_ptr<platform::TcpStream> conn, std::string source, std::uint32_t offered);
  void sweep_locked(std::chrono::steady_clock::time_point now);
  void expire_reading();
  void drop_invites();
  void stop_locked();  // under life_

  platform::TcpNetwork& network_;
  platform::ThreadLauncher& launcher_;
  const Clock& clock_;

  mutable std::mutex life_;  // the five below; never held by a worker
  kst::pairing::PairSelf self_;
  std::uint32_t offered_version_ = 0;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::ThreadHandle> accept_thread_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;

  std::atomic<std::size_t> workers_{0};
  PairThreads worker_threads_;

  std::mutex mutex_;  // the invites, the sequence and the connections being read
  std::map<std::string, Invite> invites_;
  std::uint64_t next_seq_ = 0;
  std::map<std::shared_ptr<platform::TcpStream>, Reading> reading_;
};

}  // namespace kst::desktop::pairing
