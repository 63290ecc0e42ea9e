/*
 * Lets tests run the host's request handling in one process without a network: ask() seals a
 * request, the handler takes the envelope together with the context held here, and answer() opens
 * the reply. Clock, switches and trusted sender are public fields that a test changes between two
 * calls, so it can alter one condition at a time. The request cache and the download slots belong
 * to the same object and carry their state from request to request.
 */
#pragma once
// A host over a real folder with two files, whose switches the tests set, and a client that
// seals requests for it and opens its answers.

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/base/encoding.hpp"
#include "core/crypto/x25519.hpp"
#include "core/shared_files/share_keys.hpp"
#include "desktop/shared_files/host_requests.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::shared_files::host_fixture {

using test::error_text;

// A fixed time in seconds from which request expiries are counted, so results do not depend on the
// machine's clock.
inline constexpr std::uint64_t kHostNow = 1'900'000'000;

inline crypto::Key32 filled(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

// A host whose share is a real folder with two files, and whose switches the tests set.
class FakeShare final : public HostShare {
 public:
  test::TempDir tmp;
  sf::Settings config;
  bool on = true;
  bool locally = true;
  std::string trusted;
  std::uint64_t now = kHostNow;
  std::shared_ptr<const sf::SharedRoot> root;
  std::shared_ptr<const sf::SharedCatalog> catalog;
  std::mutex lock;

  FakeShare() {
    std::filesystem::create_directories(tmp / "share");
    test::write_file(tmp / "share" / "a.txt", "alpha");
    test::write_file(tmp / "share" / "b.txt", "beta");
    // The folder and its files must exist by now, and root must be set before rescan(), which
    // dereferences it.
    root = std::make_shared<sf::SharedRoot>(std::move(sf::shared_root_choose((tmp / "share").string(), {})).value());
    rescan();
    config.remote_management = true;
  }
  // Swaps in a catalog built from the folder as it is now. A test that adds a file calls this
  // before entry() can find it; a test that wants an outdated catalog changes the files and leaves
  // the call out.
  void rescan() {
    catalog = std::make_shared<sf::SharedCatalog>(std::move(sf::shared_catalog_build(
                                                                *root, {}, [] { return true; }, system_clock()))
                                                      .value());
  }
  // Throws on an unknown name, so a typing mistake in a test fails at the lookup. The reference
  // points into the current catalog, which a rescan() may destroy.
  const sf::Entry& entry(std::string_view name) const {
    for (const sf::Entry& e : catalog->entries)
      if (e.name == name) return e;
    throw std::logic_error("no such entry");
  }

  bool peer_allowed(std::string_view sender) const override { return sender == trusted; }
  sf::Settings settings() const override { return config; }
  bool enabled() const override { return on; }
  std::uint64_t generation() const override { return 1; }
  bool enabled_locally() const override { return locally; }
  Result<sf::ShareStatus> folder_status() override {
    sf::ShareStatus s;
    s.share_id = root->share_id;
    s.enabled = on;
    return s;
  }
  Status apply_enabled(bool e) override {
    on = e;
    return ok_status();
  }
  Result<Snapshot> catalog_snapshot() override { return Snapshot{root, catalog}; }
  // Ignores the generation and the root passed in: the share counts as valid for as long as it is
  // switched on.
  bool share_still_valid(std::uint64_t, std::string_view, const sf::SharedRoot&) override { return on; }
  std::mutex& config_lock() override { return lock; }
  std::uint64_t now_s() const override { return now; }
};

struct Host {
  FakeShare share;
  HostKeys keys{filled(0x41), filled(0x42)};
  RequestCache cache;
  DownloadSlots slots;
  // The handler gets the keys through a call, not as a copy made here. The lambda captures this,
  // which stays right because the mutex inside share keeps a Host from being copied or moved.
  HostContext context{share, [this] { return keys; }, cache, slots};

  crypto::Key32 client_secret = filled(0x51);
  crypto::Bytes32 client_public = crypto::x25519_public_key(crypto::key_view(client_secret));
  // Members are initialized in the order of declaration, so keys has to stand above this line.
  crypto::Bytes32 host_public = crypto::x25519_public_key(crypto::key_view(keys.device_secret));
  int next_id = 0;

  Host() { share.trusted = base64_encode(client_public); }

  sf::MessageKeys client_keys() const {
    return {crypto::key_view(client_secret), crypto::KeyView(host_public), crypto::key_view(keys.group_key)};
  }
  // Without an id the next number is taken, so plain calls get different ids; passing one reuses
  // it on purpose. The expiry counts from kHostNow and does not follow share.now.
  sf::SharedFilesEnvelope ask(const sf::Request& request, std::string id = "") {
    if (id.empty()) id = fmt_id(++next_id);
    return std::move(sf::shared_message_encode(client_keys(), id, kHostNow + 120, false, request)).value();
  }
  // Pads with zeros to 32 characters: 7 becomes thirty-one zeros followed by a 7.
  static std::string fmt_id(int n) {
    std::string s = std::to_string(n);
    return std::string(32 - s.size(), '0') + s;
  }
  // The host's answer as the client opens it.
  Result<sf::Response> answer(const HostAnswer& a) const {
    return sf::shared_message_open_reply(a.reply, client_keys(), true, kHostNow);
  }
  // Tells the outcomes apart by prefix: "unsealed: " means the handler failed and made no reply,
  // "unopened: " means the client could not open the reply, and a bare text is the message of a
  // sealed error. Empty means another kind of reply came back. The answer dies on return, and a
  // download place it held is freed with it.
  std::string error_answer(const sf::SharedFilesEnvelope& e, bool relay = false) {
    auto a = shared_files_host_handle(context, e, relay);
    if (!a.ok()) return "unsealed: " + error_text(a);
    auto r = answer(*a);
    if (!r.ok()) return "unopened: " + error_text(r);
    const auto* err = std::get_if<sf::ErrorResponse>(&r->value);
    return err ? err->message : std::string();
  }
  // Id and version come from the catalog of this moment, so the request goes stale if the file
  // changes afterwards.
  sf::Request fetch_of(std::string_view name) const {
    const sf::Entry& e = share.entry(name);
    return sf::Request{sf::FetchRequest{share.root->share_id, share.catalog->revision, e.id, e.version}};
  }
};

}  // namespace kst::desktop::shared_files::host_fixture
