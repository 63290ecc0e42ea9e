// Two devices in network namespaces, each with its own multicast DNS responder: one shares a folder
// (with a link to a file outside it planted inside), the other finds it, pages its whole catalog,
// downloads a file into its Downloads folder (b3sum equal to the source) and cancels another
// mid-stream, leaving no temporary. Then the same through the stand-in relay, whose server listens in
// a third namespace, with the client on no multicast DNS: its only route to the host is the relay.

#include <gtest/gtest.h>

#include "core/base/encoding.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/storage/http_client.hpp"
#include "tests/support/account_server.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/internet_engine_doubles.hpp"
#include "tests/support/netns_avahi.hpp"
#include "tests/support/netns_hosts.hpp"
#include "tests/support/share_node.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a sharing host and a downloading client as two processes and judges the run by the lines
// the client prints. run_leg starts the host, waits for its ready line, lets the client run to its
// end and hands back the client's output; leg_of sorts that text into a Leg, and check_leg
// compares it with the shared folder. The LAN leg and the relay leg use the same folder, keys and
// checks, and differ in the relay arguments and the peers expected.
const std::string kHostSecret(64, '1');
const std::string kClientSecret(64, '2');
const std::string kThirdSecret(64, '3');
const std::string kVault(64, '7');

// The peer lists name a device by the key share_node_key gives for its secret, not by the secret
// itself. The hex must be valid, since the decoded value is used unchecked: 64 digits make the 32
// bytes of a Key32.
std::string key_of_hex(const std::string& hex) { return share_node_key(crypto::Key32(ByteView(*hex_decode(hex)))); }

// With --no-names the output holds the hash alone, so copies of a file under different paths
// compare equal. A failed run gives an empty string.
std::string sf_b3sum(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

// Returns what follows the word on each matching line, in order: "event receiving\nevent
// complete\n" with "event " gives "receiving" and "complete". The word carries its own trailing
// space. A last line without a newline still counts, because the end is capped at the text's size.
std::vector<std::string> lines_starting(const std::string& text, const std::string& word) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(word)) out.push_back(line.substr(word.size()));
    at = end + 1;
  }
  return out;
}

// One client run as printed, still text. A field whose line never came stays empty, which for
// failed is the good outcome and for the others is not.
struct Leg {
  std::string peers;
  std::vector<std::string> pages, events;
  std::string catalog, saved, cancel, partials, failed;
};

Leg leg_of(const std::string& out) {
  Leg l;
  const auto first = [&](const std::string& w) {
    const auto found = lines_starting(out, w);
    return found.empty() ? std::string() : found.front();
  };
  l.peers = first("peers ");
  l.pages = lines_starting(out, "page ");
  l.events = lines_starting(out, "event ");
  l.catalog = first("catalog ");
  l.saved = first("saved ");
  l.cancel = first("cancel ");
  l.partials = first("partials ");
  l.failed = first("failed ");
  return l;
}

// The ASSERT lines leave only this function, so after a failed leg the test itself goes on to its
// next step.
void check_leg(const Leg& l, const fs::path& source, const std::string& where) {
  EXPECT_TRUE(l.failed.empty()) << where << ": " << l.failed;
  EXPECT_GE(l.pages.size(), 2u) << where;
  // The last word of the last page line must be "end", which shows that paging reached the end of
  // the catalog and did not just stop after some pages.
  EXPECT_EQ(l.pages.back().substr(l.pages.back().rfind(' ') + 1), "end") << where;
  // 69 small files, notes.bin, big.bin and sub/inner.txt make 72 entries, and the folder sub makes
  // 73. A change to the files the test writes must change this count too.
  EXPECT_TRUE(l.catalog.starts_with("73 ")) << where << ": " << l.catalog;
  EXPECT_EQ(l.catalog.find("escape.txt"), std::string::npos) << where << ": a planted link was listed";
  ASSERT_FALSE(l.saved.empty()) << where;
  EXPECT_EQ(fs::path(l.saved).filename(), "notes.bin") << where;
  EXPECT_EQ(sf_b3sum(l.saved), sf_b3sum(source)) << where;
  ASSERT_FALSE(l.events.empty()) << where;
  EXPECT_EQ(l.events.front(), "receiving") << where;
  EXPECT_EQ(l.events.back(), "complete") << where;
  EXPECT_EQ(l.cancel, "canceled") << where;
  // The count is compared as text, so a client that never printed the line fails here as well.
  EXPECT_EQ(l.partials, "0") << where;
}

// Bytes that do not repeat, so a wrong offset would show in the hash.
void write_noise(const fs::path& p, std::size_t size) {
  std::string bytes(size, '\0');
  // A xorshift generator: the state must start nonzero, or it would stay zero and every byte with
  // it. The fixed seed gives the same bytes on every run, and makes a shorter file the beginning
  // of a longer one.
  std::uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  write_file(p, bytes);
}

TEST(SharedFilesNamespaces, LanThenRelayDownloadsCatalogAndCancel) {
  auto hosts = NetnsHosts::create(3);
  if (!hosts) GTEST_SKIP() << "network namespaces are not available here";
  if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
  TempDir dir;
  // Declared after hosts, so both responders are destroyed before the namespaces they run in.
  auto avahi_host = NetnsAvahi::start(*hosts, 1, dir / "avahi1");
  auto avahi_client = NetnsAvahi::start(*hosts, 2, dir / "avahi2");
  if (!avahi_host || !avahi_client) GTEST_SKIP() << "avahi-daemon cannot run in the namespaces";

  const fs::path share = dir / "share";
  fs::create_directories(share / "sub");
  // Numbering from 100 gives f100.txt to f168.txt, all three digits, so order by name and order by
  // number agree.
  for (int i = 0; i < 69; ++i) write_file(share / ("f" + std::to_string(100 + i) + ".txt"), "small");
  write_file(share / "sub" / "inner.txt", "inner");
  // The extra 17 bytes make the size odd, 3145745, so the file cannot divide evenly into blocks of
  // an even size and its short tail is tested too.
  write_noise(share / "notes.bin", 3 * 1'048'576 + 17);
  write_noise(share / "big.bin", 24 * 1'048'576);
  write_file(dir / "outside.txt", "must never leave this machine");
  // The link's target exists and can be read, so a scan that followed links would list it.
  fs::create_symlink(dir / "outside.txt", share / "escape.txt");

  const std::string host_key = key_of_hex(kHostSecret), client_key = key_of_hex(kClientSecret),
                    third_key = key_of_hex(kThirdSecret);
  const std::string host_peers = client_key + "=Laptop";
  // The client calls the host "Zinc desk" although the host is started as "Desk", so the expected
  // peer lines show which of the two names is used. "Aardvark" is given last but sorts first,
  // which tests the order of the list.
  const std::string client_peers = host_key + "=Zinc desk;" + third_key + "=Aardvark";
  // The relay arguments go last and are either absent, on the LAN, or the server's address, the
  // device's token and the CA file, in that order.
  const auto host_argv = [&](const fs::path& home, std::vector<std::string> relay) {
    std::vector<std::string> a = {KST_SHARE_NODE_BIN, "host",        home.string(), kHostSecret, kVault, "Desk",
                                  host_peers,         share.string()};
    a.insert(a.end(), relay.begin(), relay.end());
    return hosts->inside(1, a);
  };
  const auto client_argv = [&](const fs::path& home, std::vector<std::string> relay) {
    std::vector<std::string> a = {KST_SHARE_NODE_BIN, "client",     home.string(), kClientSecret, kVault,
                                  "Laptop",           client_peers, "notes.bin",   "big.bin"};
    a.insert(a.end(), relay.begin(), relay.end());
    return hosts->inside(2, a);
  };
  // Homes and output files carry the leg's name, so the relay leg starts without the state or
  // downloads of the LAN leg. The checks in here are EXPECTs with plain returns because
  // GoogleTest's fatal ones need a function returning void.
  const auto run_leg = [&](const std::string& name, std::vector<std::string> host_relay,
                           std::vector<std::string> client_relay) -> std::string {
    const fs::path host_home = dir / (name + "-host"), client_home = dir / (name + "-client");
    const fs::path host_out = dir / (name + "-host.out"), client_out = dir / (name + "-client.out");
    auto host = ChildProcess::start(
        {host_argv(host_home, host_relay), avahi_host->env(), host_out, host_out.string() + ".err", std::nullopt});
    EXPECT_TRUE(host);
    if (!host) return {};
    // The client starts only once the host has printed its ready line, so it does not search for a
    // host that is still starting.
    EXPECT_TRUE(wait_until([&] { return read_file(host_out).find("ready ") != std::string::npos; }, 30s))
        << read_file(host_out) << read_file(host_out.string() + ".err");
    auto client = ChildProcess::start({client_argv(client_home, client_relay), avahi_client->env(), client_out,
                                       client_out.string() + ".err", std::nullopt});
    EXPECT_TRUE(client);
    if (!client) return {};
    EXPECT_EQ(client->wait_for(150s), 0) << read_file(client_out) << read_file(client_out.string() + ".err");
    // Written only after the client has ended, since a host that left earlier would break the
    // downloads. The host must then exit with 0 within 30 seconds.
    write_file(host_home / "stop", "");
    EXPECT_EQ(host->wait_for(30s), 0) << read_file(host_out) << read_file(host_out.string() + ".err");
    return read_file(client_out);
  };

  // On the LAN: found by multicast DNS, with no account at all.
  const Leg lan = leg_of(run_leg("lan", {}, {}));
  // The third device is in the client's peer list but runs nowhere, so the LAN leg must not show
  // it.
  EXPECT_EQ(lan.peers, "Zinc desk|lan|-;");
  check_leg(lan, share / "notes.bin", "LAN");

  // Through the relay: the server in namespace 3, both devices (and a third of the same vault,
  // listed by the relay only) linked to one account.
  auto server = AccountServer::start_with_netns({hosts->ns(3)}, /*tls=*/true, hosts->address(3));
  ASSERT_TRUE(server) << "the stand-in account server did not start in the namespace";
  // All three devices are linked to one account but hold tokens of their own. The third never runs
  // as a process; its token serves for the registration below.
  auto host_device = link_test_device(*server, "owner@example.com");
  auto client_device = link_test_device(*server, "owner@example.com");
  auto third_device = link_test_device(*server, "owner@example.com");
  ASSERT_TRUE(host_device && client_device && third_device);
  {
    storage::HttpOptions http;
    http.ca_file = server->ca_file().string();
    storage::HttpAgent agent(http);
    // Registers the third key by hand, before the relay leg starts, so that the client finds it
    // listed there.
    const std::string body = json::write(json::Value(json::Object{{"action", "register"}, {"vault_pub", third_key}}));
    storage::HttpRequest r;
    r.method = "POST";
    r.url = server->base_url() + "/shared_files";
    r.headers = {"Authorization: Bearer " + third_device->token, "Content-Type: application/json"};
    r.body = as_bytes(body);
    r.answer_cap = 1024;
    ASSERT_TRUE(agent.send(r).ok());
  }
  // The nodes reach the server by its address in namespace 3, while the request above used
  // base_url from the test process.
  const std::string base = server->ns_base_url(hosts->address(3));
  const std::string ca = server->ca_file().string();
  const Leg relay = leg_of(run_leg("relay", {base, host_device->token, ca}, {base, client_device->token, ca}));
  // Both peers now have "-" in the LAN place and come sorted by name, though the client was given
  // them the other way round.
  EXPECT_EQ(relay.peers, "Aardvark|-|internet;Zinc desk|-|internet;");
  check_leg(relay, share / "notes.bin", "relay");
  bool begun = false;
  // The server started after the LAN leg had ended, so a begin_transfer found here can only come
  // from the relay leg.
  for (const auto& r : server->requests_to("/shared_files"))
    if (r.body.find("\"begin_transfer\"") != std::string::npos) begun = true;
  EXPECT_TRUE(begun) << "the file did not go through the relay";
}

}  // namespace
}  // namespace kst::test
