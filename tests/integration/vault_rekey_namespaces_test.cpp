// Three kestralon programs in network namespaces of their own, members of one vault kept in a
// folder they all sync through (besides the LAN), A and B each sharing a folder with the other.
// A removes C, which rekeys the vault. Everything A keeps sealed under a key derived from the vault
// key opens under the new key and no longer under the old one: the local clip store, the share
// links (each still copies its address through A's program), the transfers' resume records and the
// file offers waiting in the shared folder; the clips in the folder are sealed again in that step. B, still running,
// takes the new key up as soon as a clip sealed under it reaches the folder, and the shared folders go on working both
// ways with neither program started again.

#include <gtest/gtest.h>

#include <regex>

#include "core/base/encoding.hpp"
#include "core/filesend/folder_offer.hpp"
#include "core/filesend/resume_store.hpp"
#include "core/shared_files/share_links_store.hpp"
#include "core/store/clip_store.hpp"
#include "tests/support/device_keyring.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clip sealed under the new key reaches B's poll of the folder, which then starts B's engine
// again; its mesh and shared files follow.
constexpr auto kFollowed = 60s;
constexpr auto kDownloaded = 60s;

std::string b3sum_of(const fs::path& path) {
  const auto r = run_command("b3sum --no-names " + shell_quote(path.string()));
  return r.exit_code == 0 ? r.out : "";
}

void write_noise(const fs::path& p, std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  write_file(p, bytes);
}

// The vault key the device's keyring holds now.
std::optional<crypto::Key32> keyring_vault_key(const LanNsDevice& d) {
  const auto bytes = with_device_keys(
      d.keyring->bus_address(), d.tmp / "probe",
      [](platform::CredentialStore&, desktop::keyguard::DeviceKeys& keys) -> std::optional<std::string> {
        auto key = keys.load_vault_key();
        if (!key.ok() || !key.value()) return std::nullopt;
        return std::string(std::begin(key.value()->bytes), std::end(key.value()->bytes));
      });
  if (!bytes || bytes->size() != crypto::kKeySize) return std::nullopt;
  return crypto::Key32(as_bytes(*bytes));
}

bool same_key(const crypto::Key32& x, const crypto::Key32& y) {
  return std::equal(std::begin(x.bytes), std::end(x.bytes), std::begin(y.bytes));
}

class VaultRekeyNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override {
    if (!find_program("b3sum")) GTEST_SKIP() << "b3sum is not installed";
    start_mesh({.program = KST_KESTRALON_BIN, .devices = 3, .all_driven = true, .shared_folder = folder_ / "Sync"});
  }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
  LanNsDevice& c() { return mesh_->device(2); }
  fs::path sync_folder() const { return folder_ / "Sync"; }

  // `d` shares its folder `share`, holding `file`, with its paired devices.
  static std::string share(LanNsDevice& d, const std::string& file, std::uint32_t seed) {
    const fs::path folder = d.tmp / "share";
    fs::create_directories(folder);
    write_noise(folder / file, (1u << 20) + seed % 4096, seed);
    return d.invoke("kst.invoke('shared_files_configure', {settings: {path: '" + folder.string() +
                    "', name: 'Share', hidden: false, internet: false, remote_management: false, "
                    "remote_after_restart: false, keep_awake: false}}).then(() => kst.invoke("
                    "'shared_files_set_enabled', {enabled: true})).then((s) => s.enabled)");
  }
  // The copies of `file` from a peer's share saved in `d`'s home folder.
  static std::vector<fs::path> saved(const LanNsDevice& d, const std::string& file) {
    std::vector<fs::path> out;
    std::error_code ec;
    const std::string stem = fs::path(file).stem().string();
    for (auto it = fs::recursive_directory_iterator(d.tmp / "home", ec); !ec && it != fs::end(it); it.increment(ec))
      if (it->is_regular_file(ec) && it->path().filename().string().starts_with(stem)) out.push_back(it->path());
    return out;
  }
  // `to` lists `from`'s share and downloads `file` from it; true once one more copy is saved whole.
  static bool fetch(LanNsDevice& to, LanNsDevice& from, const std::string& file) {
    const std::size_t before = saved(to, file).size();
    const std::string call =
        "(async () => { const peers = await kst.invoke('shared_files_peers', {});"
        " const p = peers.find((x) => x.name === '" +
        from.name +
        "') || (peers.length === 1 ? peers[0] : null);"
        " if (!p) throw new Error('no peer in ' + JSON.stringify(peers));"
        " const a = await kst.invoke('shared_files_catalog', {key: p.key, revision: null, cursor: 0});"
        " const e = a.page.entries.find((x) => x.name === '" +
        file +
        "'); if (!e) throw new Error('not listed: ' + JSON.stringify(a));"
        " await kst.invoke('shared_files_download', {file: {key: p.key, share_id: a.page.share_id,"
        " revision: a.page.revision, entry_id: e.id, version: e.version, name: e.name}}); return 'started'; })()";
    std::string answer;
    if (!wait_until([&] { return (answer = to.invoke(call)) == "\"started\""; }, kDownloaded)) {
      ADD_FAILURE() << to.name << " could not download " << file << " from " << from.name << ": " << answer;
      return false;
    }
    const fs::path source = from.tmp / "share" / file;
    return wait_until(
        [&] {
          const auto copies = saved(to, file);
          if (copies.size() <= before) return false;
          for (const auto& p : copies)
            if (b3sum_of(p) != b3sum_of(source)) return false;
          return true;
        },
        kDownloaded);
  }
  static std::uint64_t counter(LanNsDevice& d, const std::string& name) {
    const std::string v = d.invoke("kst.invoke('diagnostics', {}).then((d) => d.reliability.find((r) => r.name === '" +
                                   name + "').value)");
    return v.empty() || v.front() < '0' || v.front() > '9' ? ~std::uint64_t{0} : std::stoull(v);
  }

  TempDir folder_;
};

TEST_F(VaultRekeyNamespaces, RemovingAMemberKeepsEverySealedFileAndTheSharesWorkBothWays) {
  ASSERT_EQ(share(a(), "from-a.bin", 11), "true") << a().log_text();
  ASSERT_EQ(share(b(), "from-b.bin", 22), "true") << b().log_text();
  ASSERT_TRUE(fetch(b(), a(), "from-a.bin")) << logs();
  ASSERT_TRUE(fetch(a(), b(), "from-b.bin")) << logs();

  // A's clip store holds a clip; A made two share links and has an internet transfer to resume;
  // an offer for B waits in the folder. All of it under the key every device started with.
  ASSERT_TRUE(a().copy("UTF8_STRING", "copied on A before the removal"));
  ASSERT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "copied on A before the removal"; }, 30s)) << logs();
  const crypto::Key32 old_key = mesh_->vault_key();
  const fs::path state = a().data_dir() / "filesend_state";
  fs::create_directories(state);
  const std::vector<shared_files::ShareLinkRecord> links = {
      {"link-one", "plans.pdf", 1'700'000'000'000, 0, "https://share.example/s/one#k=secret-one"},
      {"link-two", "photo.jpg", 1'700'000'000'500, 0, "https://share.example/s/two#k=secret-two"}};
  {
    shared_files::ShareLinkStore store(state / "share_links.enc", system_clock());
    for (const auto& l : links) {
      ASSERT_TRUE(store.add(crypto::key_view(old_key), l).ok());
    }
  }
  const std::string resume_id(32, 'a');
  {
    auto resume =
        filesend::resume_store_open(state, crypto::key_view(filesend::resume_store_key(crypto::key_view(old_key))));
    ASSERT_TRUE(resume.ok());
    ASSERT_TRUE(
        filesend::resume_state_write(*resume, resume_id, filesend::ResumeKind::kSend, as_bytes("half way")).ok());
  }
  auto offer =
      filesend::write_folder_offer(sync_folder(), b().id, a().id, "text/plain", a().name, crypto::key_view(old_key),
                                   "waiting.txt", as_bytes("an offer for B"), system_clock());
  ASSERT_TRUE(offer.ok()) << offer.error().to_string();
  const fs::path clip_store = a().data_dir() / "clip-store";
  ASSERT_TRUE(fs::exists(clip_store / store::kClipStoreFileName));

  // A removes C: the vault is shared, so its key changes.
  const std::string c_pub = base64_encode(ByteView(c().pub->data(), c().pub->size()));
  EXPECT_EQ(a().invoke("kst.invoke('remove_trusted_device_v3', {devicePub: '" + c_pub +
                       "'}).then((r) => r.removed + ' ' + r.rekeyed + ' ' + r.filesNotResealed.length)"),
            "\"true true 0\"")
      << a().log_text();
  // The clips in the folder carry their key epoch and are sealed again in the same step.
  EXPECT_TRUE(
      std::regex_search(a().log_text(), std::regex("re-sealed [1-9][0-9]* clips under the new vault key \\(0 left\\)")))
      << a().log_text();
  const auto new_key = keyring_vault_key(a());
  ASSERT_TRUE(new_key);
  ASSERT_FALSE(same_key(*new_key, old_key));

  // Each file opens under the new key, and no longer under the old one. The clip store is read
  // from copies: an opening that cannot read it sets it aside and starts afresh.
  for (const bool under_new : {true, false}) {
    const fs::path copy = folder_ / (under_new ? "store-new" : "store-old");
    fs::copy(clip_store, copy, fs::copy_options::recursive);
    const crypto::Key32& key = under_new ? *new_key : old_key;
    auto opened =
        store::clip_store_open_at(copy, crypto::key_view(store::clip_store_key(crypto::key_view(key))), system_clock());
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    EXPECT_EQ(opened->set_aside().has_value(), !under_new);
    EXPECT_EQ(opened->records().empty(), !under_new);
  }
  {
    shared_files::ShareLinkStore store(state / "share_links.enc", system_clock());
    auto loaded = store.load(crypto::key_view(*new_key));
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    EXPECT_EQ(loaded->links, links);
    EXPECT_FALSE(loaded->set_aside);
  }
  {
    auto resume =
        filesend::resume_store_open(state, crypto::key_view(filesend::resume_store_key(crypto::key_view(*new_key))));
    ASSERT_TRUE(resume.ok());
    auto read = filesend::resume_state_read(*resume, resume_id, filesend::ResumeKind::kSend);
    ASSERT_TRUE(read.ok() && *read) << (read.ok() ? "none" : read.error().to_string());
    EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), "half way");
  }
  {
    auto offers = filesend::folder_offers_scan(sync_folder(), b().id, crypto::key_view(*new_key));
    ASSERT_TRUE(offers.ok());
    ASSERT_EQ(offers->size(), 1u);
    EXPECT_EQ(offers->front().name, "waiting.txt");
    auto old_offers = filesend::folder_offers_scan(sync_folder(), b().id, crypto::key_view(old_key));
    ASSERT_TRUE(old_offers.ok());
    EXPECT_TRUE(old_offers->empty());
  }
  // Through A's own program: every link still copies its address.
  for (const auto& l : links) {
    EXPECT_EQ(a().invoke("kst.invoke('copy_share_link', {linkId: '" + l.link_id + "'})"), "null") << a().log_text();
    EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == l.url; }, 5s)) << l.link_id;
  }

  // A's engine started again with the new key: its mesh re-seeded the peers it remembers.
  EXPECT_TRUE(wait_until([&] { return a().log_has("lan: re-seeding remembered peer " + b().id); }, 30s))
      << a().log_text();
  EXPECT_GE(counter(a(), "mesh_reseeds"), 1u);

  // A's next clip is sealed under the new key; B, still running, takes the key up from it, and
  // that clip, which B could not open before, reaches B's clipboard once it has.
  ASSERT_TRUE(a().copy("UTF8_STRING", "copied on A after the removal"));
  EXPECT_TRUE(wait_until([&] { return b().log_has("sync: the vault was rekeyed on another device"); }, kFollowed))
      << b().log_text();
  EXPECT_TRUE(wait_until(
      [&] { return b().log_has("startup: this vault was rekeyed elsewhere; adopted the new vault key"); }, kFollowed))
      << b().log_text();
  EXPECT_TRUE(same_key(keyring_vault_key(b()).value_or(crypto::Key32{}), *new_key));
  EXPECT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "copied on A after the removal"; }, 30s))
      << b().log_text();
  // From then on the clips go both ways again.
  ASSERT_TRUE(b().copy("UTF8_STRING", "copied on B once it follows"));
  EXPECT_TRUE(wait_until([&] { return a().paste("UTF8_STRING") == "copied on B once it follows"; }, 30s)) << logs();
  ASSERT_TRUE(a().copy("UTF8_STRING", "copied on A once B follows"));
  EXPECT_TRUE(wait_until([&] { return b().paste("UTF8_STRING") == "copied on A once B follows"; }, 30s)) << logs();

  // The shares, with neither program started again.
  EXPECT_TRUE(fetch(b(), a(), "from-a.bin")) << logs();
  EXPECT_TRUE(fetch(a(), b(), "from-b.bin")) << logs();
  EXPECT_EQ(a().log_text().find("Invalid or expired sharing message."), std::string::npos) << a().log_text();
}

}  // namespace
}  // namespace kst::test
