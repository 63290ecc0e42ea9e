#include "desktop/filesend/filesend_lan_rung.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "platform/memory/mdns_memory.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;

struct RungDevice {
  crypto::Key32 secret = *kf::x25519_secret_generate();
  crypto::Bytes32 public_key = kf::x25519_public_from_secret(crypto::key_view(secret));
  std::string fingerprint = kf::device_fingerprint(public_key);
  LanRungCandidate candidate() const { return {fingerprint, public_key}; }
};

TEST(FilesendLanRung, TheExpectedSenderIsAcceptedAfterAStrangerIsTurnedAway) {
  auto net = platform::memory_mdns_network();
  // The receiver's responder lists a zone-less link-local address first: the IPv4 one is dialled.
  auto receiver_mdns = net->responder("recv", {"fe80::1", "127.0.0.1"});
  auto sender_mdns = net->responder("send", {"127.0.0.2"});
  const RungDevice receiver, sender, stranger;
  std::unique_ptr<platform::TcpStream> accepted;
  std::thread listen([&] {
    accepted = filesend_lan_receive_listen(platform::linux_tcp_network(), *receiver_mdns, receiver.fingerprint,
                                           crypto::key_view(receiver.secret), {sender.public_key});
  });
  auto refused = filesend_lan_connect(platform::linux_tcp_network(), *sender_mdns, {receiver.candidate()},
                                      crypto::key_view(stranger.secret));
  EXPECT_FALSE(refused.ok());
  auto connected = filesend_lan_connect(platform::linux_tcp_network(), *sender_mdns, {receiver.candidate()},
                                        crypto::key_view(sender.secret));
  listen.join();
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  ASSERT_NE(accepted, nullptr);
  ASSERT_TRUE((*connected)->write_all(as_bytes(std::string_view("k"))).ok());
  std::uint8_t got = 0;
  ASSERT_EQ(*accepted->read_some({&got, 1}), 1u);
  EXPECT_EQ(got, 'k');
  EXPECT_EQ(net->registrations(), 0u);  // withdrawn before the rung returned
}

TEST(FilesendLanRung, BrowseTakesOnlyAnExactFingerprintWithAnAddress) {
  auto net = platform::memory_mdns_network();
  auto looking = net->responder("look", {"127.0.0.9"});
  auto addressless = net->responder("bare", {});
  auto announced = net->responder("there", {"192.0.2.7"});
  const std::string fp = "ab12 cd34 ef56 7890";
  auto bare = filesend_mdns_advertise(*addressless, fp, 4000);
  auto upper = filesend_mdns_advertise(*announced, "AB12 CD34 EF56 7890", 4001);
  ASSERT_TRUE(bare.ok() && upper.ok());
  EXPECT_FALSE(filesend_mdns_browse(*looking, {fp}, std::chrono::milliseconds(200)));
  auto right = filesend_mdns_advertise(*announced, fp, 4002);
  ASSERT_TRUE(right.ok());
  auto found = filesend_mdns_browse(*looking, {fp}, std::chrono::milliseconds(2000));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->address, (platform::TcpAddress{"192.0.2.7", 4002}));
  EXPECT_EQ(found->fingerprint, fp);
  EXPECT_EQ(filesend_mdns_instance_name("ab:12-cd 34"), "ab12cd 34");

  // No candidates: nothing is announced, nothing found.
  EXPECT_EQ(filesend_lan_receive_listen(platform::linux_tcp_network(), *looking, fp,
                                        crypto::key_view(RungDevice().secret), {}),
            nullptr);
  auto none = filesend_lan_connect(platform::linux_tcp_network(), *looking, {}, crypto::key_view(RungDevice().secret));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "file transfer transport error: no lan peer");
}

}  // namespace
}  // namespace kst::desktop::filesend
