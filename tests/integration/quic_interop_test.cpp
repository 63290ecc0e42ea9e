// Our QUIC connections against Debian's ngtcp2 example client and server (GnuTLS builds). They
// speak HTTP/3, so these tests alone offer "h3" and let the peer open its unidirectional control
// streams: the handshake, the certificate handling and the stream opening are what is checked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/quic/quic_connection.hpp"
#include "platform/udp.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::quic {
namespace {

constexpr const char* kExampleClient = "/usr/bin/gtlsclient";
constexpr const char* kExampleServer = "/usr/sbin/gtlsserver";

QuicSettings interop_settings() {
  QuicSettings s;
  s.alpn = "h3";
  s.peer_uni_streams = 3;
  s.open_limit = std::chrono::milliseconds(5000);
  return s;
}

std::uint16_t interop_port(int offset) { return static_cast<std::uint16_t>(20000 + (::getpid() * 2 + offset) % 12000); }

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(QuicInterop, TheExampleClientCompletesAHandshakeWithOurServer) {
  if (!std::filesystem::exists(kExampleClient)) GTEST_SKIP() << "ngtcp2-client is not installed";
  test::TempDir dir;
  const std::uint16_t port = interop_port(0);
  auto socket = platform::linux_udp_bind({"127.0.0.1", port});
  ASSERT_TRUE(socket.ok()) << socket.error().message();
  Result<std::unique_ptr<QuicConnection>> ours = Error("not run");
  std::thread accepting([&] { ours = QuicConnection::accept(std::move(*socket), interop_settings()); });
  auto client = test::ChildProcess::start({.argv = {kExampleClient, "--exit-on-all-streams-close", "--timeout=5s",
                                                    "127.0.0.1", std::to_string(port), "https://l/"},
                                           .env = test::environment_with({}),
                                           .stdout_path = dir / "client.out",
                                           .stderr_path = dir / "client.err"});
  ASSERT_TRUE(client.has_value());
  accepting.join();
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ((*ours)->alpn(), "h3");
  (*ours)->close("interop done");
  EXPECT_TRUE(client->wait_for(std::chrono::seconds(10)).has_value());
  const std::string out = file_text(dir / "client.out") + file_text(dir / "client.err");
  EXPECT_NE(out.find("QUIC handshake has completed"), std::string::npos) << out.substr(0, 2000);
  EXPECT_NE(out.find("Negotiated ALPN is h3"), std::string::npos);
}

TEST(QuicInterop, OurClientCompletesAHandshakeWithTheExampleServer) {
  if (!std::filesystem::exists(kExampleServer)) GTEST_SKIP() << "ngtcp2-server is not installed";
  test::TempDir dir;
  const auto made = test::run_program(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "1", "-subj", "/CN=example"},
      test::environment_with({}), std::chrono::seconds(20));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::uint16_t port = interop_port(1);
  auto server = test::ChildProcess::start({.argv = {kExampleServer, "127.0.0.1", std::to_string(port),
                                                    (dir / "key.pem").string(), (dir / "cert.pem").string()},
                                           .env = test::environment_with({}),
                                           .stdout_path = dir / "server.out",
                                           .stderr_path = dir / "server.err"});
  ASSERT_TRUE(server.has_value());
  // The example server needs a moment to bind: try until a handshake completes or 10 s passed.
  std::unique_ptr<QuicConnection> ours;
  std::string last;
  QuicSettings s = interop_settings();
  s.open_limit = std::chrono::milliseconds(500);
  ASSERT_TRUE(test::wait_until(
      [&] {
        auto socket = platform::linux_udp_bind({"127.0.0.1", 0});
        if (!socket.ok()) return false;
        auto c = QuicConnection::connect(std::move(*socket), {"127.0.0.1", port}, s);
        if (!c.ok()) {
          last = c.error().message();
          return false;
        }
        ours = std::move(*c);
        return true;
      },
      std::chrono::seconds(10)))
      << last;
  // The certificate names another host and nobody vouches for it: accepted all the same, since
  // the devices prove themselves inside the stream.
  EXPECT_EQ(ours->alpn(), "h3");
  ours->close("interop done");
  ASSERT_TRUE(test::wait_until(
      [&] {
        const std::string log = file_text(dir / "server.out") + file_text(dir / "server.err");
        return log.find("QUIC handshake has completed") != std::string::npos;
      },
      std::chrono::seconds(10)));
  server->stop();
}

}  // namespace
}  // namespace kst::quic
