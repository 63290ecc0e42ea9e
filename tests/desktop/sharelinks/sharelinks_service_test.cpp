// Share links against the stand-in account server: a link made from a file, its URL whose fragment
// alone opens what the server holds (the sealed manifest and every relayed chunk), the list with
// this device's names, the copy through the program's own clipboard write, and revoking, after
// which the link's public side answers 404.

#include "desktop/sharelinks/sharelinks_service.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "core/account/api_client.hpp"
#include "core/base/encoding.hpp"
#include "core/filesend/chunk_cipher.hpp"
#include "core/json/parse.hpp"
#include "core/shared_files/share_link_manifest.hpp"
#include "desktop/account/account_service.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sharelinks/share_link_upload.hpp"
#include "platform/memory/credential_store_memory.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/account_server_suite.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sharelinks {
namespace {

namespace sf = ::kst::shared_files;

class ShareLinksServiceTest : public test::AccountServerSuite {
 protected:
  void SetUp() override {
    AccountServerSuite::SetUp();
    if (IsSkipped()) return;
    settings::AppConfig config;
    config.device_id = "d0";
    config.account_server = srv().base_url() + "/";
    context.settings = std::make_shared<settings::SettingsStore>(*folders, config);
    context.clock = &system_clock();
    context.folders = folders.get();
    context.reliability = reliability;
    account::AccountServiceParts parts;
    parts.keyring = &keyring;
    parts.http.ca_file = srv().ca_file().string();
    parts.build_base = "";
    account_service = std::make_shared<account::AccountService>(parts);
    ASSERT_TRUE(account_service->start(context).ok());
    context.started.push_back(account_service.get());
    context.started.push_back(&keys);
    context.own_copy = [this](std::string_view text) -> Status {
      copied.emplace_back(text);
      return {};
    };
    ASSERT_TRUE(links.start(context).ok());
  }
  void TearDown() override {
    if (account_service) account_service->stop();
  }
  void link(const std::string& email) {
    srv().add_account(email, "Right-Pass-1");
    ASSERT_TRUE(account_service->runtime()->sign_in(email, "Right-Pass-1").ok());
  }
  // The link's public side, as a browser that holds only the URL sees it.
  storage::HttpResponse get(const std::string& path) {
    storage::HttpOptions http;
    http.ca_file = srv().ca_file().string();
    storage::HttpAgent agent(http);
    storage::HttpRequest r;
    r.method = "GET";
    r.url = srv().base_url() + path;
    r.answer_cap = 8 << 20;
    r.failure_cap = 1024;
    auto sent = agent.send(r);
    EXPECT_TRUE(sent.ok());
    return sent.ok() ? std::move(sent).value() : storage::HttpResponse{};
  }

  test::TempDir tmp;
  std::unique_ptr<platform::KnownFolders> folders =
      platform::make_memory_known_folders({.config = tmp / "config", .data = tmp / "data"});
  platform::MemoryCredentialStore keyring;
  std::shared_ptr<ReliabilityCounters> reliability = std::make_shared<ReliabilityCounters>();
  service::ServiceContext context;
  std::shared_ptr<account::AccountService> account_service;
  crypto::Key32 vault_key = crypto::Key32(ByteView(std::vector<std::uint8_t>(32, 0x5a)));
  std::vector<std::string> copied;
  std::vector<std::chrono::milliseconds> waits;  // between tries of a chunk put
  std::function<void()> on_wait;
  // The cached vault key, as the vault keys' service hands it out.
  class FixedVaultKeys final : public service::Service, public keyguard::VaultKeys {
   public:
    explicit FixedVaultKeys(const crypto::Key32& key) : key_(key) {}
    std::string_view name() const override { return "vault_keys"; }
    std::vector<std::string_view> needs() const override { return {}; }
    Status start(service::ServiceContext&) override { return {}; }
    void stop() override {}
    std::optional<crypto::Key32> cached_vault_key() override { return key_; }
    Result<crypto::Key32> vault_device_key() override { return Error("no device key here"); }

   private:
    const crypto::Key32& key_;
  } keys{vault_key};
  ShareLinksService links{{[this](std::chrono::milliseconds d) {
    waits.push_back(d);
    if (on_wait) on_wait();
  }}};
};

TEST_F(ShareLinksServiceTest, TheFragmentOpensTheRelayedFileAndARevokedLinkIsGone) {
  link("owner@example.org");
  std::string content(sf::kShareUploadChunkSize + 1000, '\0');
  std::uint32_t x = 7;
  for (auto& c : content) c = static_cast<char>(x = x * 1103515245u + 12345u);
  test::write_file(tmp / "report.pdf", content);

  auto made = links.share_file((tmp / "report.pdf").string(), 604800, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(made.value().filename, "report.pdf");
  // The relay upload counts its chunks as the file send does; none had to go twice.
  EXPECT_EQ(reliability->get(Reliability::kXferChunksSent), 2u);
  EXPECT_EQ(reliability->get(Reliability::kXferChunksResent), 0u);
  const std::string& url = made.value().url;
  ASSERT_TRUE(url.starts_with(srv().base_url() + "/s/?i=" + made.value().link_id + "#")) << url;
  EXPECT_EQ(url.substr(url.find('#') + 1).size(), 43u);

  // Only the fragment is needed to read what the server holds.
  auto secret = sf::share_link_secret_from_url(url);
  ASSERT_TRUE(secret.ok());
  const sf::ShareKeys keys = sf::share_keys_derive(crypto::key_view(*secret));
  const auto manifest_answer = get("/s/manifest?i=" + made.value().link_id);
  ASSERT_EQ(manifest_answer.status, 200);
  auto body = json::parse(as_text(manifest_answer.body));
  ASSERT_TRUE(body.ok());
  auto sealed = base64_decode(*body->find("sealed_manifest")->if_string());
  ASSERT_TRUE(sealed.ok());
  auto manifest = sf::share_manifest_open(crypto::key_view(keys.manifest_key), *sealed);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message();
  EXPECT_EQ(manifest->filename, "report.pdf");
  EXPECT_EQ(manifest->size, content.size());
  ASSERT_EQ(manifest->chunk_count, 2u);
  auto prefix = base64url_decode(manifest->nonce_prefix);
  ASSERT_TRUE(prefix.ok() && prefix->size() == 12);
  filesend::NoncePrefix np{};
  std::copy(prefix->begin(), prefix->end(), np.begin());
  filesend::ChunkCipher cipher(crypto::key_view(keys.chunk_key), np);
  std::string opened;
  for (std::uint64_t seq = 0; seq < manifest->chunk_count; ++seq) {
    const auto chunk = get("/s/chunk?i=" + made.value().link_id + "&seq=" + std::to_string(seq));
    ASSERT_EQ(chunk.status, 200);
    auto plain = cipher.open(seq, seq + 1 == manifest->chunk_count, chunk.body);
    ASSERT_TRUE(plain.ok()) << seq;
    opened += as_text(*plain);
  }
  EXPECT_TRUE(opened == content);

  auto listed = links.share_list();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value().at(0).status, "active");
  EXPECT_EQ(listed.value().at(0).filename, "report.pdf");
  EXPECT_EQ(listed.value().at(0).url, url);
  ASSERT_TRUE(links.copy_share_link(made.value().link_id).ok());
  EXPECT_EQ(copied, std::vector<std::string>{url});

  ASSERT_TRUE(links.share_revoke(made.value().link_id).ok());
  EXPECT_EQ(get("/s/manifest?i=" + made.value().link_id).status, 404);
  EXPECT_EQ(get("/s/chunk?i=" + made.value().link_id + "&seq=0").status, 404);
  listed = links.share_list();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed.value().at(0).status, "revoked");
  EXPECT_FALSE(listed.value().at(0).filename) << "the local record goes with the revoke";
  EXPECT_FALSE(links.copy_share_link("unknownlinkid234").ok());
}

// A relay that refuses every put: four tries of the first chunk with the waits between them,
// then the failure names the chunk, nothing is kept here, and the list shows the unfinished link
// with its server status. A relay that comes back between two tries finishes the link.
TEST_F(ShareLinksServiceTest, ChunkPutsAreRetriedAndAFailureThatStaysNamesTheChunk) {
  link("retry@example.org");
  // The server's links so far (the suite shares one server): the new ones are the others.
  const auto fresh = [this](const std::vector<std::string>& known) {
    std::vector<ShareLinkEntry> out;
    auto listed = links.share_list();
    EXPECT_TRUE(listed.ok());
    if (listed.ok())
      for (const auto& row : listed.value())
        if (std::find(known.begin(), known.end(), row.link_id) == known.end()) out.push_back(row);
    return out;
  };
  std::vector<std::string> known;
  for (const auto& row : fresh({})) known.push_back(row.link_id);
  test::write_file(tmp / "two.bin", std::string(sf::kShareUploadChunkSize + 10, 'x'));
  srv().script("/relay_put", 503, R"({"error":"relay busy"})");
  auto failed = links.share_file((tmp / "two.bin").string(), 604800, std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().detail.find("uploading chunk 1 of 2"), std::string::npos) << failed.error().detail;
  EXPECT_EQ(srv().requests_to("/relay_put").size(), 4u);
  EXPECT_EQ(reliability->get(Reliability::kXferChunksSent), 0u);
  EXPECT_EQ(reliability->get(Reliability::kXferChunksResent), 3u) << "the first chunk, three times again";
  EXPECT_EQ(waits,
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                                                    std::chrono::milliseconds(800)}));
  const auto unfinished = fresh(known);
  ASSERT_EQ(unfinished.size(), 1u);
  EXPECT_NE(unfinished[0].status, "active");
  EXPECT_FALSE(unfinished[0].filename);
  known.push_back(unfinished[0].link_id);

  waits.clear();
  on_wait = [] { srv().unscript("/relay_put"); };
  auto made = links.share_file((tmp / "two.bin").string(), 604800, std::nullopt);
  ASSERT_TRUE(made.ok()) << made.error().message;
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)}));
  EXPECT_EQ(reliability->get(Reliability::kXferChunksSent), 2u);
  EXPECT_EQ(reliability->get(Reliability::kXferChunksResent), 4u);
  const auto finished = fresh(known);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].link_id, made.value().link_id);
  EXPECT_EQ(finished[0].status, "active");
}

// Without an account a share says so; the list the page reads at load is empty, not a failure.
TEST_F(ShareLinksServiceTest, WithoutAnAccountAShareSaysSoAndTheListIsEmpty) {
  const auto listed = links.share_list();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  EXPECT_TRUE(listed.value().empty());
  EXPECT_EQ(links.share_file((tmp / "x").string(), 60, std::nullopt).error().message, "no Kestralon account is linked");
}

// A FIFO or a folder is refused at once, before the server is asked (its address here answers
// nothing); a FIFO opened for reading used to hold the call until a writer came.
TEST(ShareLinkUpload, OnlyARegularFileIsShared) {
  test::TempDir tmp;
  const auto fifo = tmp / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(tmp / "folder");
  const auto client = ::kst::account::api_client_new("https://127.0.0.1:9");
  for (const auto& path : {fifo, tmp / "folder"}) {
    auto upload = std::async(std::launch::async, [&] {
      return share_link_upload(
          client, "token", path.string(), "https://x.example", 60, std::nullopt, system_clock(),
          [](std::chrono::milliseconds) {}, nullptr);
    });
    if (upload.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck open return
      upload.wait();
      if (unblock >= 0) ::close(unblock);
      FAIL() << path << ": the upload waited on the path";
    }
    auto r = upload.get();
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_NE(r.error().message().find(kShareLinkNotFileText), std::string::npos) << r.error().message();
  }
}

TEST(ShareLinkNames, FileNameAndSiteBase) {
  const std::pair<std::string, std::string> names[] = {
      {"/home/a/report.pdf", "report.pdf"}, {"/home/a/dir/", "dir"}, {"", "file"}, {"/", "file"}, {"/a/..", "file"}};
  for (const auto& [path, name] : names) EXPECT_EQ(share_link_file_name(path), name) << path;
  const std::pair<std::string, std::string> bases[] = {{"https://k.example/api/v1/", "https://k.example"},
                                                       {"https://k.example/api/x/api/v1", "https://k.example/api/x"},
                                                       {"https://k.example//", "https://k.example"},
                                                       {"/api/v1", ""}};
  for (const auto& [api, site] : bases) EXPECT_EQ(share_link_site_base(api), site) << api;
}

}  // namespace
}  // namespace kst::desktop::sharelinks
