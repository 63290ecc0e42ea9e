// A LAN mesh node for the tests that run several processes: the program's LanMeshService with a
// membership journal in a folder of its own, driven by signals. Log lines go to standard output,
// and "journal <digest> <members>" each time the journal changes.
//
//   kst_lan_mesh_node <port> <vault seed> <device seed> <id> <folder> <members> <manual peers> <removed id>
//
// members: "id:seed,..." (the device key of each from its seed); manual peers: "ip:port,...".
// SIGUSR1 probes the manual peers, SIGHUP asks for a sync, SIGUSR2 removes <removed id> here;
// SIGTERM ends the node. With KST_TEST_MDNS=1 the node registers and browses on the system's
// multicast DNS responder.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/base/encoding.hpp"
#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "desktop/lan/lan_mesh_service.hpp"
#include "desktop/service/shared_mdns.hpp"
#include "tests/support/lan_session_fixture.hpp"

namespace {

using namespace kst;

std::uint8_t seed_of(const std::string& s) { return static_cast<std::uint8_t>(std::stoi(s)); }

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size() && !s.empty()) {
    const auto next = s.find(sep, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return out;
}

struct PrintingLedger final : mesh::DeletesLedger {
  void record(const std::vector<std::string>&, std::string_view, std::uint64_t) override {}
  void clear_peer(std::string_view peer) override { log_line("ledger: cleared " + std::string(peer)); }
};

std::string journal_line(const mesh::MembershipJournal& j) {
  auto digest = j.digest();
  std::string line = "journal " + (digest.ok() ? hex_encode(ByteView(*digest)) : std::string("?"));
  for (const auto& id : j.member_ids()) line += " " + id;
  return line;
}

int run(char** argv) {
  sigset_t sigs;
  sigemptyset(&sigs);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&sigs, s);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);  // before any thread starts, so all inherit it

  const std::string id = argv[4];
  const auto creds = test::test_credentials(seed_of(argv[3]), seed_of(argv[2]));
  std::vector<mesh::JournalSeed> seeds;
  for (const auto& m : split(argv[6], ',')) {
    const auto parts = split(m, ':');
    if (parts.size() != 2 || parts[0] == id) continue;
    mesh::JournalSeed seed{parts[0], "node " + parts[0], std::nullopt};
    if (const auto key_seed = seed_of(parts[1]); key_seed != 0)
      seed.key = *test::test_credentials(key_seed)->device_pub;
    seeds.push_back(std::move(seed));
  }
  auto opened = mesh::membership_journal_load_or_create(argv[5], id, seeds);
  if (!opened.ok()) {
    log_line("error: " + opened.error().to_string());
    return 1;
  }
  desktop::lan::LanMeshConfig c;
  c.port = static_cast<std::uint16_t>(std::stoi(argv[1]));
  c.clock = &system_clock();
  c.own_id = id;
  c.own_name = "node " + id;
  c.credentials = creds;
  c.journal = opened->journal;
  c.ledger = std::make_shared<PrintingLedger>();
  c.peer_book =
      std::make_shared<desktop::peerbook::PeerCache>(std::filesystem::path(argv[5]) / "peers.json", system_clock());
  c.peer_seen = [book = c.peer_book](std::string_view seen) { book->touch(seen); };
  if (const char* mdns = std::getenv("KST_TEST_MDNS"); mdns && std::string(mdns) == "1")
    c.mdns = [shared = std::make_shared<desktop::service::SharedMdnsResponder>([] {
                return platform::system_mdns_responder(platform::linux_thread_launcher());
              })] { return shared->get(); };
  std::vector<mesh::SocketAddress> manual;
  for (const auto& a : split(argv[7], ','))
    if (auto addr = mesh::parse_socket_address(a)) manual.push_back(*addr);
  auto service = desktop::lan::LanMeshService::start(std::move(c), platform::linux_tcp_network(),
                                                     platform::linux_thread_launcher());
  if (!service.ok()) {
    log_line("error: " + service.error().to_string());
    return 1;
  }
  mesh::MeshNode& node = (*service)->node();
  std::string last;
  for (;;) {
    if (auto now = journal_line(*opened->journal); now != last) log_line(last = now);
    const timespec wait{0, 50'000'000};
    const int sig = sigtimedwait(&sigs, nullptr, &wait);
    if (sig == SIGTERM || sig == SIGINT) break;
    if (sig == SIGUSR1)
      for (const auto& a : manual) mesh::mesh_add_peer_address(node.channel.get(), a);
    if (sig == SIGHUP) mesh::mesh_request_sync(node.channel.get());
    if (sig == SIGUSR2) {
      mesh::mesh_set_trust(*node.state, argv[8], false);
      mesh::mesh_forget_devices(node, {argv[8]});
    }
  }
  (*service)->shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_log_sink(std::make_shared<test::StdoutLogSink>());
  if (argc == 9) return run(argv);
  std::fprintf(stderr,
               "usage: kst_lan_mesh_node <port> <vault> <device> <id> <folder> <members> <manual peers> <removed>\n");
  return 64;
}
