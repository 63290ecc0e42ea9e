#pragma once
// A stand-in for the helper host of the helper route: a UDP socket on a thread that pairs the two
// registrations of one ticket and transfer (one per role) and answers each device with the address
// it saw the other's registration come from, again on every later registration.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/datagram_socket.hpp"

namespace kst::test {

class UdpHelper {
 public:
  // Serves on `socket` (already bound) until the helper goes.
  explicit UdpHelper(std::unique_ptr<DatagramSocket> socket);
  ~UdpHelper();
  UdpHelper(const UdpHelper&) = delete;
  UdpHelper& operator=(const UdpHelper&) = delete;

  UdpAddress address() const { return address_; }
  // Registrations received so far (valid ones only).
  int registrations() const { return registrations_; }
  // The sources the helper saw, per role (0 initiator, 1 responder), of the last pairing.
  std::vector<UdpAddress> seen() const;

 private:
  void run();

  std::unique_ptr<DatagramSocket> socket_;
  UdpAddress address_;
  std::atomic<bool> stop_{false};
  std::atomic<int> registrations_{0};
  mutable std::mutex m_;
  // ticket bytes and transfer id -> source per role
  std::map<std::string, std::map<int, UdpAddress>> pairs_;
  std::vector<UdpAddress> last_seen_;
  std::thread thread_;
};

}  // namespace kst::test
