// One contract for every sync location: a temporary sync folder, and real WebDAV servers on
// 127.0.0.1 (Apache mod_dav plain and over TLS, lighttpd mod_webdav, rclone's WebDAV server). The
// WebDAV cases place and inspect files in the server's own folder on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include "core/error/core_error.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/storage/webdav_client.hpp"
#include "core/vault/sync_folder.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/webdav_servers.hpp"

namespace kst::storage {
namespace {

namespace fs = std::filesystem;
using test::DavServer;
using test::DavServerKind;

// The value chosen here decides what SetUp builds: a FolderBackend on a temporary folder, or a
// WebdavBackend on a server started for that test. The tests then act through the SyncBackend
// interface and check results both through it and directly on disk under root_. Differences
// between locations are asked of the fixture, so each test body is written once. The TLS test at
// the end starts its own server and uses no fixture.
enum class Location { kFolder, kApache, kApacheTls, kApacheNoLocks, kLighttpd, kRclone };

// Gives each case a readable suffix, such as WatermarkFiles/ApacheNoLocks. GoogleTest requires
// these names to be unique and made of letters, digits and underscores.
std::string location_name(const ::testing::TestParamInfo<Location>& info) {
  switch (info.param) {
    case Location::kFolder:
      return "Folder";
    case Location::kApache:
      return "Apache";
    case Location::kApacheTls:
      return "ApacheTls";
    case Location::kApacheNoLocks:
      return "ApacheNoLocks";
    case Location::kLighttpd:
      return "Lighttpd";
    case Location::kRclone:
      return "Rclone";
  }
  return "Unknown";
}

// An error that is not a CoreError is reported as kIo, so comparing codes never dereferences null.
CoreErrorCode code_of(const Error& e) { return as_core_error(e) ? as_core_error(e)->code : CoreErrorCode::kIo; }

// A success also comes out as kIo. Comparing with any other code therefore fails when the
// operation unexpectedly succeeds, but the helper cannot tell success from a real kIo failure.
template <class R>
CoreErrorCode failure_code(const R& r) {
  return r.ok() ? CoreErrorCode::kIo : code_of(r.error());
}

constexpr std::string_view kClip = "12-0123abcd-00ff.kst";

class StorageContract : public ::testing::TestWithParam<Location> {
 protected:
  // On the folder path server_ stays null, and webdav(), options() and honours_if_none_match() all
  // read that as "no server".
  void SetUp() override {
    if (GetParam() == Location::kFolder) {
      auto folder = vault::sync_folder_open(tmp_.path() / "sync");
      ASSERT_TRUE(folder.ok()) << folder.error().to_string();
      root_ = tmp_.path() / "sync";
      backend_ = std::make_unique<FolderBackend>(*folder);
      return;
    }
    // The last branch takes every value not named before it, so a new Location needs its own arm
    // here or it runs against rclone.
    const DavServerKind kind = GetParam() == Location::kApache          ? DavServerKind::kApache
                               : GetParam() == Location::kApacheTls     ? DavServerKind::kApacheTls
                               : GetParam() == Location::kApacheNoLocks ? DavServerKind::kApacheNoLocks
                               : GetParam() == Location::kLighttpd      ? DavServerKind::kLighttpd
                                                                        : DavServerKind::kRclone;
    std::string why;
    server_ = DavServer::start(kind, &why);
    // The skip returns from SetUp with backend_ still null. GoogleTest then does not run the test
    // body, so no test has to check for it.
    if (!server_) GTEST_SKIP() << "WebDAV server not available: " << why;
    // The server's data folder and its URL are two views of the same tree: "kst" on disk here is
    // "/kst/" in the URL below. place() and on_disk() depend on the two staying in step.
    root_ = server_->data_root() / "kst";
    // options() reads the certificate file from server_, so it can be called only once the server
    // has been started.
    auto client =
        webdav_ensure_collections(server_->dav_url() + "/kst/", server_->user(), server_->password(), options());
    ASSERT_TRUE(client.ok()) << client.error().to_string();
    backend_ = std::make_unique<WebdavBackend>(*client);
  }

  HttpOptions options() const {
    HttpOptions o;
    if (server_) o.ca_file = server_->ca_file();
    return o;
  }
  bool webdav() const { return server_ != nullptr; }
  bool honours_if_none_match() const { return !server_ || server_->honours_if_none_match(); }

  // A file placed behind the backend's back, as another device or agent would leave it.
  void place(const std::string& rel, const std::string& content) { test::write_file(root_ / rel, content); }
  std::string on_disk(const std::string& rel) const { return test::read_file(root_ / rel); }
  // The tests expect no particular order from a backend, so names are sorted before comparing. A
  // failed listing is recorded as a test failure and gives an empty vector, which lets the test go
  // on.
  std::vector<std::string> sorted_listing() {
    auto names = backend_->list_entries();
    EXPECT_TRUE(names.ok()) << names.error().to_string();
    std::vector<std::string> v = names.ok() ? *names : std::vector<std::string>{};
    std::sort(v.begin(), v.end());
    return v;
  }

  // Members are destroyed in reverse order: the backend goes first, then the server it talks to,
  // and the temporary folder last.
  test::TempDir tmp_;
  std::unique_ptr<DavServer> server_;
  fs::path root_;
  std::unique_ptr<SyncBackend> backend_;
};

TEST_P(StorageContract, ListingKeepsClipsAndMarkersOnly) {
  // A leading "+" is allowed in the number and must survive percent-encoding both ways.
  for (const char* name : {"12-0123abcd-00ff.kst", "12-0123abcd-00ff.kst.del", "+14-0123abcd-00ff.kst.pin"}) {
    ASSERT_TRUE(backend_->put_clip(name, as_bytes("x")).ok()) << name;
  }
  // Near misses of a valid name: a second marker suffix, upper-case hex, a leading "~", and
  // temporaries. They are put on disk directly because put_clip would refuse such names.
  for (const char* name : {"0123abcd.tmp", "12-0123abcd-00ff.kst.del.pin", "12-0123ABCD-00ff.kst",
                           "~12-0123abcd-00ff.kst", ".reseal-1.tmp", "notes.txt"}) {
    place(std::string("clips/") + name, "y");
  }
  fs::create_directory(root_ / "clips" / "clips-old");
  // The name is a valid clip name but belongs to a directory, so a listing that judged by name
  // alone would wrongly include it.
  fs::create_directory(root_ / "clips" / "13-0123abcd-00ff.kst");
  // "+" sorts before the digits in ASCII, so the pinned entry comes first.
  EXPECT_EQ(sorted_listing(), (std::vector<std::string>{"+14-0123abcd-00ff.kst.pin", "12-0123abcd-00ff.kst",
                                                        "12-0123abcd-00ff.kst.del"}));
}

TEST_P(StorageContract, CreateOnlyReadAndDelete) {
  ASSERT_TRUE(backend_->put_clip(kClip, as_bytes("first")).ok());
  auto again = backend_->put_clip(kClip, as_bytes("second"));
  EXPECT_EQ(failure_code(again), CoreErrorCode::kAlreadyExists);
  auto read = backend_->read(kClip);
  ASSERT_TRUE(read.ok()) << read.error().to_string();
  // The refused second write must also have left the first content alone.
  EXPECT_EQ(to_string(*read), "first");

  ASSERT_TRUE(backend_->delete_clip(kClip).ok());
  auto gone = backend_->read(kClip);
  EXPECT_EQ(failure_code(gone), CoreErrorCode::kNotFound);
  // The error's text is the bare clip name, the same for a folder and for a server, with no path
  // or URL in it.
  EXPECT_EQ(as_core_error(gone.error())->text, kClip);
  EXPECT_TRUE(backend_->delete_clip(kClip).ok()) << "deleting an absent clip succeeds";
}

TEST_P(StorageContract, NamesOutsideTheLayoutAreRefusedBeforeAnyAccess) {
  // The vault and a.txt really exist, so "../vault.json" and "a.txt" would reach a file if a
  // backend merely joined them to the clips folder. The checks at the end show that neither was
  // changed.
  ASSERT_TRUE(backend_->write_vault_create_only(as_bytes("vault")).ok());
  place("clips/a.txt", "other");
  // Besides path steps, the list has a "?" that would begin a query in a URL, the empty name, and
  // "." for the folder itself.
  for (const char* name : {"../vault.json", "clips/../x", "a.txt", "12-0123abcd-00ff.kst?x", "", "."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_code(backend_->read(name)), CoreErrorCode::kMalformedClip);
    EXPECT_EQ(failure_code(backend_->delete_clip(name)), CoreErrorCode::kMalformedClip);
    EXPECT_EQ(failure_code(backend_->put_clip(name, as_bytes("evil"))), CoreErrorCode::kMalformedClip);
  }
  auto overwrite = backend_->overwrite_clip("vault.json", as_bytes("evil"));
  ASSERT_FALSE(overwrite.ok());
  EXPECT_EQ(as_core_error(overwrite.error())->text, "overwrite_clip accepts clip filenames only");
  EXPECT_EQ(on_disk("vault.json"), "vault");
  EXPECT_EQ(on_disk("clips/a.txt"), "other");
}

TEST_P(StorageContract, OverwriteReplacesWholeAndLeavesNoTemporary) {
  ASSERT_TRUE(backend_->put_clip(kClip, as_bytes("old")).ok());
  ASSERT_TRUE(backend_->overwrite_clip(kClip, as_bytes("resealed")).ok());
  EXPECT_EQ(to_string(*backend_->read(kClip)), "resealed");

  // The folder requires the clip to exist; WebDAV's MOVE creates it.
  auto missing = backend_->overwrite_clip("13-0123abcd-00ff.kst", as_bytes("new"));
  if (webdav()) {
    EXPECT_TRUE(missing.ok()) << missing.error().to_string();
  } else {
    EXPECT_EQ(failure_code(missing), CoreErrorCode::kNotFound);
    EXPECT_FALSE(fs::exists(root_ / "clips" / "13-0123abcd-00ff.kst"));
  }
  // A name with a leading dot in the clips folder would be a temporary left by either overwrite,
  // the successful one or the one for a missing clip.
  for (const auto& e : fs::directory_iterator(root_ / "clips")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
  }
}

TEST_P(StorageContract, WatermarkFiles) {
  ASSERT_TRUE(backend_->put_device_file("0123abcd", as_bytes("mark-1")).ok());
  ASSERT_TRUE(backend_->put_device_file("0123abcd", as_bytes("mark-2")).ok()) << "replaced whole";
  // A device id is exactly eight lower-case hex digits. These are upper case, seven digits, a
  // path, and nine digits.
  for (const char* bad : {"0123ABCD", "0123abc", "../vault", "0123abcd0"}) {
    auto r = backend_->put_device_file(bad, as_bytes("x"));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(as_core_error(r.error())->code, CoreErrorCode::kMalformedWatermark);
    EXPECT_EQ(as_core_error(r.error())->text, "invalid device_id");
  }
  // Longer than the read cap, so the size check below sees the cut. The two files after it have
  // names that are not a device id plus ".vv" and must not be read at all.
  place("vv/89abcdef.vv", std::string(70'000, 'w'));
  place("vv/0123ABCD.vv", "upper");
  place("vv/.0123abcd.vv.1.tmp", "temp");
  auto files = backend_->read_device_files();
  ASSERT_TRUE(files.ok()) << files.error().to_string();
  std::sort(files->begin(), files->end(), [](auto& a, auto& b) { return a.device_id < b.device_id; });
  // This has to stop the test on a mismatch, because the next lines index both entries.
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0], (DeviceFile{"0123abcd", to_bytes("mark-2")}));
  EXPECT_EQ((*files)[1].device_id, "89abcdef");
  EXPECT_EQ((*files)[1].bytes.size(), kWatermarkReadCap) << "a long watermark file is cut";
  EXPECT_FALSE(fs::exists(root_ / "vv" / "0123ABCD.vv.x"));
}

TEST_P(StorageContract, VaultFileCreateOnlyAndReplace) {
  // Only a note is printed. The expectations below are the same for a server that ignores the
  // header.
  if (!honours_if_none_match()) {
    std::cout << "note: this server ignores If-None-Match: * and would overwrite; create-only takes an "
                 "exclusive LOCK on the name instead\n";
  }
  // A location without a vault is a successful read holding no value, not a kNotFound failure, so
  // callers must test both layers.
  auto none = backend_->read_vault();
  ASSERT_TRUE(none.ok()) << none.error().to_string();
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(backend_->write_vault_create_only(as_bytes("v-one")).ok());
  auto again = backend_->write_vault_create_only(as_bytes("v-two"));
  EXPECT_EQ(failure_code(again), CoreErrorCode::kAlreadyExists);
  EXPECT_EQ(on_disk("vault.json"), "v-one");
  ASSERT_TRUE(backend_->write_vault_replace(as_bytes("v-three")).ok());
  EXPECT_EQ(to_string(**backend_->read_vault()), "v-three");
}

// A fresh start over a setup in place keeps the old file beside the new one on every location, and
// never overwrites a kept copy of the same name.
TEST_P(StorageContract, AFreshStartKeepsTheReplacedVaultBesideTheNewOne) {
  ASSERT_TRUE(backend_->write_vault_create_only(as_bytes("the old setup")).ok());
  vault::VaultFileV3 fresh;
  fresh.vault_id = "fresh";
  // The time passed in becomes the suffix of the kept copy, so 1'765'000'000'000 gives a name
  // ending in "replaced-1765000000000".
  auto kept = vault::vault_replace_keeping_old(*backend_, fresh, 1'765'000'000'000);
  ASSERT_TRUE(kept.ok()) << kept.error().to_string();
  EXPECT_EQ(*kept, "vault.json.replaced-1765000000000");
  EXPECT_EQ(on_disk(*kept), "the old setup");
  auto now = vault::vault_load_v3(*backend_);
  ASSERT_TRUE(now.ok() && now->has_value()) << (now.ok() ? "none" : now.error().to_string());
  EXPECT_EQ((*now)->vault_id, "fresh");
  // Keeping a copy is create-only too: a second copy under the same name is refused and the first
  // stays as it was.
  EXPECT_EQ(failure_code(backend_->keep_vault_copy(*kept, as_bytes("again"))), CoreErrorCode::kAlreadyExists);
  EXPECT_EQ(on_disk(*kept), "the old setup");
  EXPECT_NE(backend_->keep_vault_copy("../outside", as_bytes("x")).ok(), true);
}

// Two devices publishing a new vault at once: in every round exactly one wins and the other is told
// it exists, the file holds the winner's bytes, and a reader polling meanwhile sees no vault or a
// whole one, never the empty name a LOCK creates on some servers. A server that grants no locks
// cannot serialise the creators: create-only falls back to MOVE with `Overwrite: F`, whose check and
// rename Apache does apart, so there both may win; the test says how often and checks that nothing
// else goes wrong (one writer's whole bytes, no other failure).
TEST_P(StorageContract, RacingCreateOnlyVaultWritesHaveOneWinner) {
  constexpr int kRounds = 150;
  // The folder counts as serialising; a server does so only when it grants locks.
  const bool serialises = !server_ || server_->grants_locks();
  int both_won = 0;
  // Each writer sends 3008 bytes that differ from the other's in prefix and filling, so a mixture
  // or a partial file equals neither.
  const std::string bytes[2] = {"racer-0 " + std::string(3000, '0'), "racer-1 " + std::string(3000, '1')};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(root_ / "vault.json");
    // Three parties, the two writers and the reader, are released together so that their calls
    // overlap as much as possible.
    std::barrier start(3);
    std::atomic<bool> done{false};
    Status results[2];
    // Only the reader thread touches this until it is joined. Each racer writes its own slot of
    // results, so neither needs a lock.
    std::vector<std::string> read_failures;
    auto racer = [&](int i) {
      start.arrive_and_wait();
      results[i] = backend_->write_vault_create_only(as_bytes(bytes[i]));
    };
    std::thread reader([&] {
      start.arrive_and_wait();
      while (!done) {
        auto seen = backend_->read_vault();
        if (!seen.ok()) {
          // Failures are collected here and asserted on the main thread, because a fatal assertion
          // in this thread would only leave the lambda.
          read_failures.push_back(seen.error().to_string());
        } else if (seen->has_value() && to_string(**seen) != bytes[0] && to_string(**seen) != bytes[1]) {
          read_failures.push_back("a reader saw " + std::to_string((*seen)->size()) + " other bytes");
        }
      }
    });
    std::thread a(racer, 0), b(racer, 1);
    a.join();
    b.join();
    // Set only after both writers have finished, so the reader polls through the whole race. All
    // three threads are joined before the first assertion that can return early, since destroying
    // a joinable thread ends the process.
    done = true;
    reader.join();
    ASSERT_TRUE(read_failures.empty()) << read_failures.front();
    int exists = 0, ok = 0;
    for (const auto& r : results) {
      if (r.ok()) {
        ++ok;
      } else {
        ASSERT_EQ(code_of(r.error()), CoreErrorCode::kAlreadyExists) << r.error().to_string();
        ++exists;
      }
    }
    const std::string content = on_disk("vault.json");
    // Two winners are accepted only where nothing serialises them, and even then the file must
    // hold one writer's bytes whole.
    if (ok == 2 && !serialises) {
      ++both_won;
      ASSERT_TRUE(content == bytes[0] || content == bytes[1]);
      continue;
    }
    // Also catches a round in which both were refused, whatever the server.
    ASSERT_EQ(ok, 1) << exists << " told it exists";
    ASSERT_EQ(content, results[0].ok() ? bytes[0] : bytes[1]);
  }
  if (!serialises) {
    std::cout << "note: this server grants no locks, so two creators are not serialised: both won in " << both_won
              << " of " << kRounds << " rounds\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Locations, StorageContract,
                         ::testing::Values(Location::kFolder, Location::kApache, Location::kApacheTls,
                                           Location::kApacheNoLocks, Location::kLighttpd, Location::kRclone),
                         location_name);

TEST(StorageTls, AnUntrustedCertificateFailsWithAWebdavError) {
  std::string why;
  auto server = DavServer::start(DavServerKind::kApacheTls, &why);
  if (!server) GTEST_SKIP() << "WebDAV server not available: " << why;
  // No options are passed, so the client is not given the server's certificate file as the fixture
  // does, and verification has to fail.
  auto client = webdav_ensure_collections(server->dav_url() + "/kst", server->user(), server->password());
  ASSERT_FALSE(client.ok());
  const CoreError* e = as_core_error(client.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, CoreErrorCode::kIo);
  EXPECT_TRUE(e->io.text.starts_with("webdav: the server's identity could not be verified")) << e->io.text;
  // The message may reach a user or a log, so it must not carry the password.
  EXPECT_EQ(e->io.text.find(server->password()), std::string::npos);
}

}  // namespace
}  // namespace kst::storage
