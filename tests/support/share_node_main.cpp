// One device of the Shared files namespace test, on the machine's multicast DNS responder and
// real TCP (and the stand-in relay when given):
//
//   kst_share_node host <home> <secret hex> <vault key hex> <name> <peers> <folder> [relay]
//   kst_share_node client <home> <secret hex> <vault key hex> <name> <peers> <file> <big file> [relay]
//
// where <peers> is "<key>=<name>;..." (the trusted devices; a client's first one is the host it asks),
// [relay] is "<api base> <device token> <CA file>", and a client given a relay uses no
// multicast DNS (its only route to the host is the relay). The host shares <folder> and serves until
// the file <home>/stop appears. The client waits for the host among its peers, pages the whole
// catalog, downloads <file>, then cancels the download of <big file> at its first chunk. Lines:
//   host: "ready <port>"
//   client: "peers <name>|<lan>|<internet>;...", "page <cursor> <entries> <next or end>",
//           "catalog <total> <names, comma separated>", "saved <path>" or "failed <error>",
//           "event <status>" for each transfer event of the download, "cancel <state>",
//           "partials <count>"

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/encoding.hpp"
#include "core/json/parse.hpp"
#include "tests/support/share_node.hpp"

namespace {

using namespace kst;
namespace fs = std::filesystem;
namespace sfd = kst::desktop::shared_files;
namespace sf = kst::shared_files;
using namespace std::chrono_literals;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::optional<crypto::Key32> key_hex(const std::string& hex) {
  auto bytes = hex_decode(hex);
  if (!bytes.ok() || bytes->size() != 32) return std::nullopt;
  return crypto::Key32(ByteView(*bytes));
}

std::string text_of(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->if_string() != nullptr ? *m->if_string() : std::string();
}

int host(test::ShareNode& node, const fs::path& home, const fs::path& folder, bool internet) {
  if (auto shared = node.share(folder, "Projects", internet); !shared.ok()) {
    say("failed " + shared.error().message());
    return 2;
  }
  say("ready " + std::to_string(node.runtime().listener_port()));
  while (!fs::exists(home / "stop")) std::this_thread::sleep_for(50ms);
  return 0;
}

int client(test::ShareNode& node, const std::string& host_key, const std::string& file, const std::string& big,
           bool relayed) {
  std::vector<sfd::SharedFolderPeer> peers;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    peers = node.runtime().peers();
    bool found = false;
    for (const auto& p : peers)
      if (p.key == host_key && (relayed ? p.internet : p.lan)) found = true;
    if (found) break;
    if (std::chrono::steady_clock::now() > deadline) {
      say("failed the host never appeared");
      return 3;
    }
    std::this_thread::sleep_for(200ms);
  }
  std::string listed = "peers ";
  for (const auto& p : peers)
    listed += p.name + "|" + (p.lan ? "lan" : "-") + "|" + (p.internet ? "internet" : "-") + ";";
  say(listed);

  std::vector<sf::Entry> entries;
  std::string share_id, revision_text;
  std::optional<std::string> revision;
  std::uint64_t cursor = 0, total = 0;
  for (;;) {
    auto answer = node.runtime().remote_call(host_key, sf::Request{sf::CatalogRequest{revision, cursor}});
    if (!answer.ok()) {
      say("failed " + answer.error().message());
      return 4;
    }
    const auto* page = std::get_if<sf::CatalogResponse>(&answer->value);
    if (page == nullptr) {
      say("failed not a catalog");
      return 4;
    }
    const auto& p = page->page;
    say("page " + std::to_string(cursor) + " " + std::to_string(p.entries.size()) + " " +
        (p.next ? std::to_string(*p.next) : std::string("end")));
    entries.insert(entries.end(), p.entries.begin(), p.entries.end());
    share_id = p.share_id;
    revision = p.revision;
    total = p.total;
    if (!p.next) break;
    cursor = *p.next;
  }
  std::string names;
  for (const auto& e : entries) names += (names.empty() ? "" : ",") + e.name;
  say("catalog " + std::to_string(total) + " " + names);

  const auto find = [&](const std::string& name) -> const sf::Entry* {
    for (const auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  };
  const sf::Entry* wanted = find(file);
  const sf::Entry* large = find(big);
  if (wanted == nullptr || large == nullptr) {
    say("failed the files are not listed");
    return 5;
  }
  auto id = node.runtime().download_start({host_key, share_id, *revision, wanted->id, wanted->version, wanted->name});
  if (!id.ok()) {
    say("failed " + id.error().message());
    return 6;
  }
  auto row = node.wait_finished(*id, 120s);
  if (row && row->status == "complete")
    say("saved " + row->path.value_or(""));
  else
    say("failed " + (row ? row->error.value_or(row->status) : std::string("no end")));
  for (const auto& [event, payload] : node.events()) {
    auto v = json::parse(payload);
    if (event == sfd::kTransferEvent && v.ok() && text_of(*v, "id") == *id) say("event " + text_of(*v, "status"));
  }

  node.on_event([&node](std::string_view event, std::string_view payload) {
    auto v = json::parse(payload);
    if (event != sfd::kTransferEvent || !v.ok() || text_of(*v, "status") != "receiving") return;
    std::uint64_t bytes = 0;
    if (const json::Value* b = v->find("bytes"); b != nullptr && b->if_number() != nullptr)
      (void)b->if_number()->get_u64(bytes);
    if (bytes > 0) node.book().raise_cancel(text_of(*v, "id"));
  });
  auto cancelled =
      node.runtime().download_start({host_key, share_id, *revision, large->id, large->version, large->name});
  if (!cancelled.ok()) {
    say("failed " + cancelled.error().message());
    return 7;
  }
  row = node.wait_finished(*cancelled, 120s);
  say("cancel " + (row ? row->status : std::string("no end")));
  int partials = 0;
  for (const auto& e : fs::directory_iterator(node.downloads()))
    if (e.path().filename().string().starts_with(".kestralon-shared-")) ++partials;
  say("partials " + std::to_string(partials));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) return 64;
  const std::string role = argv[1];
  const fs::path home = argv[2];
  auto secret = key_hex(argv[3]);
  auto vault = key_hex(argv[4]);
  if (!secret || !vault) return 64;
  const std::string name = argv[5];
  std::vector<std::pair<std::string, std::string>> peers;
  for (std::string_view rest = argv[6]; !rest.empty();) {
    const auto end = std::min(rest.find(';'), rest.size());
    const std::string_view one = rest.substr(0, end);
    // A base64 key may end in "=", so the name starts after the key's 44 characters.
    if (one.size() > 45) peers.emplace_back(std::string(one.substr(0, 44)), std::string(one.substr(45)));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  if (peers.empty()) return 64;
  const std::string peer_key = peers.front().first;
  const int relay_at = role == "host" ? 8 : 9;
  std::optional<sfd::RelayCredentials> relay;
  if (argc >= relay_at + 3) {
    storage::HttpOptions http;
    http.ca_file = argv[relay_at + 2];
    relay = sfd::relay_credentials(argv[relay_at], argv[relay_at + 1], http);
  }
  std::shared_ptr<platform::MdnsResponder> mdns;
  if (role == "host" || !relay) {
    auto responder = platform::system_mdns_responder(platform::linux_thread_launcher());
    if (responder.ok()) mdns = std::move(responder).value();
  }
  test::ShareNode node(
      {home, *secret, *vault, name, peers, mdns, relay, role == "host" ? sfd::kSharedFilesPort : std::uint16_t{0}});
  say("key " + node.key());
  if (argc < relay_at) return 64;
  const int code = role == "host" ? host(node, home, argv[7], relay.has_value())
                                  : client(node, peer_key, argv[7], argv[8], relay.has_value());
  node.runtime().stop();
  return code;
}
