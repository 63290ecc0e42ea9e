#pragma once
// A local X display that first accepts connections and never answers them (a server hung, or busy
// for minutes after a crash), then forwards them to a real server: an X server that answers late,
// then on time. In between it can answer every other connection only: a server that answers the
// probe and leaves the set-up after it unanswered.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kst::test {

class LateXServer {
 public:
  // Forwards to the local X server `real_display` (":N") once it answers; its own display is the
  // first free one from :6000 up.
  explicit LateXServer(std::string real_display);
  ~LateXServer();
  LateXServer(const LateXServer&) = delete;
  LateXServer& operator=(const LateXServer&) = delete;

  // Empty when no display number was free.
  const std::string& display() const { return display_; }
  void answer() { forward_ = true; }
  void answer_every_other() { alternate_ = true; }
  // How many connections it holds unanswered.
  int held() const { return held_count_.load(); }
  // From now on each forwarded connection passes nothing more, and the client's next request
  // finds the server gone (its connection is closed): a server that died while the client was
  // busy elsewhere, met by the client's next round trip.
  void hang_up_at_next_request() { hang_up_ = true; }
  // The connections it forwards now, those of them waiting so, and those it closed.
  int forwarding() const { return forwarding_count_.load(); }
  int waiting_to_hang_up() const { return waiting_count_.load(); }
  int hung_up() const { return hung_up_count_.load(); }

 private:
  void serve();
  void pump(int a, int b);

  std::string real_;
  std::string display_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> forward_{false};
  std::atomic<bool> alternate_{false};
  std::atomic<bool> hang_up_{false};
  std::atomic<int> forwarding_count_{0};
  std::atomic<int> waiting_count_{0};
  std::atomic<int> hung_up_count_{0};
  int accepted_ = 0;
  std::vector<int> held_;
  std::atomic<int> held_count_{0};
  std::vector<std::thread> pumps_;
  std::thread thread_;
};

}  // namespace kst::test
