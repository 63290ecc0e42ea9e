// A LAN node for the tests that run two processes: "serve" runs the listener with a handler for
// every request kind until SIGTERM; "dial" asks a served node for every kind once. Log lines go to
// standard output.
//
//   kst_lan_node serve <port> <vault seed> <device seed> <id>
//   kst_lan_node dial <ip> <port> <vault seed> <device seed> <id> <expected id>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/base/log.hpp"
#include "desktop/lan/lan_dial.hpp"
#include "desktop/lan/lan_listener.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace {

using namespace kst;

std::uint8_t seed_of(const char* s) { return static_cast<std::uint8_t>(std::stoi(s)); }

int serve(char** argv) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  pthread_sigmask(SIG_BLOCK, &term, nullptr);  // before any thread starts, so all inherit it

  auto handlers = std::make_shared<lan::RequestHandlers>();
  for (const lan::RequestKind& k : lan::lan_request_kinds()) {
    const std::string kind(k.name);
    (void)handlers->add(kind, [kind](lan::Session& s) {
      log_at(LogLevel::kInfo, "lan", "served " + kind + " for " + s.peer().device);
      return s.send(as_bytes("ok:" + kind));
    });
  }
  desktop::lan::LanListenerConfig c;
  c.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  c.credentials = test::test_credentials(seed_of(argv[4]), seed_of(argv[3]));
  c.own_id = argv[5];
  c.own_name = std::string("node ") + argv[5];
  c.handlers = handlers;
  c.pins = std::make_shared<test::MemoryVersionPins>();
  desktop::lan::LanListener listener(platform::linux_tcp_network(), platform::linux_thread_launcher());
  if (auto st = listener.start(std::move(c)); !st.ok()) {
    log_at(LogLevel::kError, "lan", "error: " + st.error().message());
    return 1;
  }
  int sig = 0;
  sigwait(&term, &sig);
  listener.stop();
  return 0;
}

int dial(char** argv) {
  const platform::TcpAddress to{argv[2], static_cast<std::uint16_t>(std::stoi(argv[3]))};
  const auto creds = test::test_credentials(seed_of(argv[5]), seed_of(argv[4]));
  const lan::HandshakeContext ctx{*creds, argv[6], std::string("node ") + argv[6]};
  int failures = 0;
  for (const lan::RequestKind& k : lan::lan_request_kinds()) {
    auto dialed = desktop::lan::lan_dial_session(platform::linux_tcp_network(), {&to, 1}, ctx, argv[7]);
    if (!dialed.ok()) {
      log_at(LogLevel::kInfo, "lan", "dial failed: " + dialed.error().message());
      return 2;
    }
    auto& s = (*dialed)->session;
    Status sent = write_op_frame(s, k.name);
    auto answer = sent.ok() ? s.receive(64) : Result<Bytes>(sent.error());
    const std::string text = answer.ok() ? to_string(*answer) : "error: " + answer.error().message();
    log_at(LogLevel::kInfo, "lan", fmt::format("{} at {}: {}", k.name, s.peer().version, text));
    if (text != "ok:" + std::string(k.name)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  set_log_sink(std::make_shared<test::StdoutLogSink>());
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 6) return serve(argv);
  if (mode == "dial" && argc == 8) return dial(argv);
  std::fprintf(
      stderr,
      "usage: kst_lan_node serve <port> <vault> <device> <id> | dial <ip> <port> <vault> <device> <id> <expected>\n");
  return 64;
}
