/*
 * Runs a receive loop on its own thread, which files each valid registration's source address
 * under its ticket and transfer and, once both roles are known, sends each side the other's
 * address. The mutex guards the pairs and the last pairing, which seen() copies out for the test's
 * thread.
 */
#include "tests/support/udp_helper.hpp"

#include <array>
#include <cstring>

#include "core/quic/helper_datagram.hpp"

namespace kst::test {

UdpHelper::UdpHelper(std::unique_ptr<DatagramSocket> socket)
    : socket_(std::move(socket)), address_(*socket_->local_address()) {
  // Started last, since run() uses the other members at once.
  thread_ = std::thread([this] { run(); });
}

UdpHelper::~UdpHelper() {
  // Set before the wake, so the loop finds it when receive returns; join then waits for the loop
  // to leave.
  stop_ = true;
  socket_->wake();
  thread_.join();
}

std::vector<UdpAddress> UdpHelper::seen() const {
  std::lock_guard lk(m_);
  return last_seen_;
}

void UdpHelper::run() {
  std::array<std::uint8_t, 256> buf{};
  while (!stop_) {
    auto got = socket_->receive(buf, std::chrono::milliseconds(200));
    if (!got.ok() || !got->has_value()) continue;
    const auto& d = **got;
    // "KSTH", version 1, type 1, role, ticket[0..8], transfer id (32), ticket[8..40].
    if (d.size != quic::kHelperRegistrationSize || std::memcmp(buf.data(), "KSTH", 4) != 0 || buf[4] != 1 ||
        buf[5] != 1 || buf[6] > 1)
      continue;
    ++registrations_;
    const int role = buf[6];
    // Everything after the role byte is the key, so both roles of one transfer meet in the same
    // entry.
    const std::string key(reinterpret_cast<const char*>(buf.data() + 7), quic::kHelperRegistrationSize - 7);
    UdpAddress other;
    {
      std::lock_guard lk(m_);
      auto& pair = pairs_[key];
      pair[role] = d.from;
      // A repeat from the same role only updates its address; the size stays 1 and nobody is
      // answered yet.
      if (pair.size() < 2) continue;
      other = pair[1 - role];
      last_seen_ = {pair[0], pair[1]};
      // The one who registered first learns of the other now as well.
      (void)socket_->send_to(other, quic::helper_reflection_build(d.from));
    }
    (void)socket_->send_to(d.from, quic::helper_reflection_build(other));
  }
}

}  // namespace kst::test
