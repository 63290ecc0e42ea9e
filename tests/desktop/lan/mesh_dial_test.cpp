#include "desktop/lan/mesh_dial.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "core/json/record.hpp"
#include "core/json/record_frame.hpp"
#include "core/lan/lan_messages.hpp"
#include "core/lan/single_requests.hpp"
#include "desktop/lan/lan_listener.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace kst::desktop::lan {
namespace {

// A device on loopback that holds one clip ("have.kst"), announces a wrong size for "liar.kst",
// and keeps the usage frames it is sent.
struct MeshDialFixture : ::testing::Test {
  LanListener listener{platform::linux_tcp_network(), platform::linux_thread_launcher()};
  std::shared_ptr<kst::lan::HandshakeCredentials> server = test::test_credentials(2);
  std::shared_ptr<kst::lan::HandshakeCredentials> client = test::test_credentials(1);
  const kst::lan::HandshakeContext ctx{*client, "cli-1", "Client"};
  std::mutex m;
  std::vector<std::string> usage;

  void SetUp() override {
    auto handlers = std::make_shared<kst::lan::RequestHandlers>();
    ASSERT_TRUE(handlers
                    ->add("get",
                          [](kst::lan::Session& s) -> Status {
                            KST_TRY(auto frame, s.receive(4096));
                            KST_TRY(auto req, json::record_decode<kst::lan::GetByNameRequest>(frame));
                            const bool found = req.name != "missing.kst";
                            const std::string body = "sealed bytes";
                            const kst::lan::GetByNameResponse answer{
                                found, req.name == "liar.kst" ? body.size() + 1 : body.size()};
                            KST_TRY(auto text, json::record_to_frame(answer, 4096, "too large"));
                            KST_TRY_STATUS(s.send(as_bytes(text)));
                            if (found) KST_TRY_STATUS(s.send(as_bytes(body)));
                            return {};
                          })
                    .ok());
    ASSERT_TRUE(handlers
                    ->add("usage",
                          [this](kst::lan::Session& s) -> Status {
                            KST_TRY(auto frame, s.receive(kst::lan::kUsageFrameMax));
                            std::lock_guard l(m);
                            usage.push_back(to_string(frame));
                            return {};
                          })
                    .ok());
    LanListenerConfig c;
    c.port = 0;
    c.own_id = "srv-2";
    c.own_name = "Server";
    c.credentials = server;
    c.handlers = handlers;
    ASSERT_TRUE(listener.start(std::move(c)).ok());
  }
  kst::mesh::SocketAddress at() const {
    return *kst::mesh::parse_socket_address("127.0.0.1:" + std::to_string(listener.port()));
  }
};

TEST_F(MeshDialFixture, GetAnswersTheBytesNoneOrTheMismatchAndChecksTheDevice) {
  auto have = mesh_dial_get(platform::linux_tcp_network(), at(), ctx, "srv-2", "have.kst");
  ASSERT_TRUE(have.ok()) << have.error().to_string();
  ASSERT_TRUE(have->has_value());
  EXPECT_EQ(to_string(**have), "sealed bytes");

  auto missing = mesh_dial_get(platform::linux_tcp_network(), at(), ctx, "srv-2", "missing.kst");
  ASSERT_TRUE(missing.ok()) << missing.error().to_string();
  EXPECT_FALSE(missing->has_value());

  auto liar = mesh_dial_get(platform::linux_tcp_network(), at(), ctx, "srv-2", "liar.kst");
  ASSERT_FALSE(liar.ok());
  EXPECT_NE(liar.error().message().find("get-by-name size mismatch"), std::string::npos) << liar.error().message();

  auto other = mesh_dial_get(platform::linux_tcp_network(), at(), ctx, "srv-9", "have.kst");
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().to_string().find("srv-9"), std::string::npos) << other.error().to_string();
}

// The usage rows a sweep hands a peer go as one frame of at most its cap.
TEST_F(MeshDialFixture, UsageSendsOneFrameOfAtMostItsCap) {
  const auto usage_to = [&](ByteView rows) -> Status {
    const platform::TcpAddress to{"127.0.0.1", listener.port()};
    KST_TRY(auto dialed, lan_dial_session(platform::linux_tcp_network(), {&to, 1}, ctx, "srv-2"));
    KST_TRY_STATUS(write_op_frame(dialed->session, "usage"));
    return kst::lan::usage_frame_write(dialed->session, rows);
  };
  ASSERT_TRUE(usage_to(as_bytes("{\"u\":1}")).ok());
  const std::string big(kst::lan::kUsageFrameMax + 1, 'x');
  auto refused = usage_to(as_bytes(big));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("usage frame too large"), std::string::npos);
  listener.stop();  // every session joined: what they received is in
  std::lock_guard l(m);
  EXPECT_EQ(usage, std::vector<std::string>{"{\"u\":1}"});
}

}  // namespace
}  // namespace kst::desktop::lan
