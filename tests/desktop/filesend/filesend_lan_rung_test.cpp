/*
 * Runs both ends of the direct LAN route in one process: mDNS goes through an in-memory network,
 * while the TCP connections are real ones over loopback. The receiver announces its fingerprint
 * and listens on a thread of its own, because that call blocks; the sender browses for the
 * fingerprint, dials the address found and has to hold a key the receiver expects. The last test
 * leaves the connections out and checks browsing and the empty candidate lists.
 */
#include "desktop/filesend/filesend_lan_rung.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/filesend/identity.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "platform/memory/mdns_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/descriptor_shortage.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;

// The three fields must stay in this order: initialisers run in order of declaration, and the
// public key is made from the secret, the fingerprint from the public key.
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
  // Written by the listening thread and read only after the join, so it needs no lock.
  std::unique_ptr<platform::TcpStream> accepted;
  std::thread listen([&] {
    accepted = filesend_lan_receive_listen(platform::linux_tcp_network(), *receiver_mdns, receiver.fingerprint,
                                           crypto::key_view(receiver.secret), {sender.public_key});
  });
  // The stranger knows the right candidate but signs in with a secret whose public key is not in
  // the receiver's list. The refusal must leave the receiver listening, or the expected sender's
  // attempt below would fail.
  auto refused = filesend_lan_connect(platform::linux_tcp_network(), *sender_mdns, {receiver.candidate()},
                                      crypto::key_view(stranger.secret));
  EXPECT_FALSE(refused.ok());
  auto connected = filesend_lan_connect(platform::linux_tcp_network(), *sender_mdns, {receiver.candidate()},
                                        crypto::key_view(sender.secret));
  // The join comes before the assertions: one that fails leaves the test at once, and destroying a
  // thread that is still joinable ends the whole program.
  listen.join();
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  ASSERT_NE(accepted, nullptr);
  // One byte sent through shows that both streams are ends of the same connection.
  ASSERT_TRUE((*connected)->write_all(as_bytes(std::string_view("k"))).ok());
  std::uint8_t got = 0;
  ASSERT_EQ(*accepted->read_some({&got, 1}), 1u);
  EXPECT_EQ(got, 'k');
  EXPECT_EQ(net->registrations(), 0u);  // withdrawn before the rung returned
}

// Out of descriptors, the sender's connection waits in the backlog and every accept fails: the
// receive pauses and takes it once a descriptor frees, within its window (it used to give up the
// route at the first failed accept).
TEST(FilesendLanRung, OutOfDescriptorsTheReceiveWaitsForOneWithinItsWindow) {
  // The limit on descriptors holds for the whole process, so the shortage is made in a child
  // process and the calling one returns here.
  if (test::rerun_in_child("KST_TEST_LAN_RUNG_OUT_OF_DESCRIPTORS")) return;
  auto log = std::make_shared<MemoryLogSink>();
  auto previous = set_log_sink(log);
  auto net = platform::memory_mdns_network();
  auto receiver_mdns = net->responder("recv", {"127.0.0.1"});
  auto sender_mdns = net->responder("send", {"127.0.0.2"});
  const RungDevice receiver, sender;
  // Atomic because this thread reads it while the listening thread may be setting it.
  std::atomic<bool> returned{false};
  std::thread listen([&] {
    (void)filesend_lan_receive_listen(platform::linux_tcp_network(), *receiver_mdns, receiver.fingerprint,
                                      crypto::key_view(receiver.secret), {sender.public_key}, std::chrono::seconds(4));
    returned = true;
  });
  // Waits until the receiver is announced and learns its port. This has to happen before the
  // shortage, while descriptors can still be opened.
  const auto found = filesend_mdns_browse(*sender_mdns, {receiver.fingerprint}, kLanRungBrowseTime);
  ASSERT_TRUE(found);
  // Opened ahead of the shortage for the same reason; connecting it later takes no further
  // descriptor on this side.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  {
    test::DescriptorShortage shortage;
    ASSERT_GT(shortage.taken(), 0u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(found->address.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although accept fails on the other side, because the kernel completes the
    // connection and keeps it in the listener's backlog.
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    EXPECT_TRUE(test::wait_until(
        [&] { return log->contains("filesend: direct LAN route: cannot accept connections (io error: Too many open"); },
        std::chrono::seconds(2)))
        << testing::PrintToString(log->lines());
    EXPECT_FALSE(returned.load()) << "the receive gave up at the first failed accept";
    // One free descriptor is enough for the waiting connection to be accepted.
    shortage.free_one();
    EXPECT_TRUE(
        test::wait_until([&] { return log->contains("filesend: direct LAN route: accepting connections again"); },
                         std::chrono::seconds(2)));
  }
  ::close(client);
  listen.join();
  // Only after the join, so the lines of the listening thread all go to the test's sink.
  set_log_sink(previous);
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
  // Two announcements are up and neither will do: one has the right fingerprint but no address,
  // the other an address but the fingerprint in capitals.
  EXPECT_FALSE(filesend_mdns_browse(*looking, {fp}, std::chrono::milliseconds(200)));
  auto right = filesend_mdns_advertise(*announced, fp, 4002);
  ASSERT_TRUE(right.ok());
  auto found = filesend_mdns_browse(*looking, {fp}, std::chrono::milliseconds(2000));
  ASSERT_TRUE(found);
  // Port 4002 tells the right announcement from the other two, on 4000 and 4001.
  EXPECT_EQ(found->address, (platform::TcpAddress{"192.0.2.7", 4002}));
  EXPECT_EQ(found->fingerprint, fp);
  // Colons and dashes are dropped from the name while spaces stay.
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
