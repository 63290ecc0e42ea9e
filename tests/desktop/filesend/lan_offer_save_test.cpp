#include "desktop/filesend/lan_offer_save.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/crypto/blake3.hpp"
#include "core/crypto/random.hpp"
#include "core/error/core_error_of.hpp"
#include "desktop/filesend/receive_temp.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::filesend {
namespace {

namespace kf = ::kst::filesend;

kf::PendingLanOffer in_memory(std::string name, std::string content) {
  kf::PendingLanOffer p;
  p.name = std::move(name);
  p.size = content.size();
  p.body = Bytes(content.begin(), content.end());
  return p;
}

// A spool file as the receiver writes it: each chunk re-sealed under a key of its own.
kf::PendingLanOffer spooled(const std::filesystem::path& dir, const std::string& content, std::uint32_t chunk) {
  crypto::Key32 key{Bytes(32, 0x5A)};
  const kf::NoncePrefix prefix{7, 7, 7};
  kf::ChunkCipher c(crypto::key_view(key), prefix);
  const std::uint64_t n = kf::offer_chunk_count(content.size(), chunk);
  std::string raw;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string part = content.substr(i * chunk, chunk);
    const Bytes sealed = *c.seal(i, i + 1 == n, as_bytes(part));
    raw.append(sealed.begin(), sealed.end());
  }
  const auto path = dir / "kst-spool-test.spool";
  test::write_file(path, raw);
  kf::PendingLanOffer p;
  p.name = "data.bin";
  p.size = content.size();
  p.body = kf::SpooledBody{std::make_unique<kf::SpoolFile>(path, key), prefix, chunk};
  return p;
}

std::size_t entries(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(LanOfferSave, NamesAreMadeSafeAndNothingIsReplaced) {
  test::TempDir dir;
  const auto folder = dir / "Downloads";  // created on the way
  auto first = save_lan_offer_file(folder, "photo.jpg", in_memory("photo.jpg", "one"));
  ASSERT_TRUE(first.ok()) << first.error().message();
  test::write_file(folder / "photo (1).jpg", "theirs");
  auto third = save_lan_offer_file(folder, "photo.jpg", in_memory("photo.jpg", "three"));
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->filename(), "photo (2).jpg");
  EXPECT_EQ(test::read_file(folder / "photo.jpg"), "one");
  EXPECT_EQ(test::read_file(folder / "photo (1).jpg"), "theirs");

  struct Case {
    const char* name;
    std::optional<std::string> saved_as;
  };
  const Case cases[] = {
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // a right-to-left override would show it as ".pdf"
      {"re\u200Bport\u2066.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"..", std::nullopt},
      {"dir/..", std::nullopt},
      {"\u202E", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lan_offer_safe_name(c.name), c.saved_as) << c.name;
    auto r = save_lan_offer_file(folder, c.name, in_memory(c.name, "x"));
    if (c.saved_as) {
      ASSERT_TRUE(r.ok()) << c.name;
      EXPECT_EQ(r->filename(), *c.saved_as);
      EXPECT_EQ(r->parent_path(), folder);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "received file has an unsafe filename");
    }
  }
}

TEST(LanOfferSave, SpooledContentIsCheckedWhileWritten) {
  test::TempDir dir;
  const auto folder = dir / "out";
  std::filesystem::create_directories(folder);
  const std::string content(5000, 'k');
  {
    auto offer = spooled(dir.path(), content, 1024);
    auto saved = save_lan_offer_file(folder, "data.bin", offer);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(test::read_file(*saved), content);
  }
  {
    auto empty = spooled(dir.path(), "", 1024);
    auto saved = save_lan_offer_file(folder, "empty.bin", empty);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(std::filesystem::file_size(*saved), 0u);
  }
  const std::size_t before = entries(folder);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    CoreErrorCode code;
  };
  const Case cases[] = {
      {"a byte appended", [](const auto& p) { test::write_file(p, test::read_file(p) + "x"); },
       CoreErrorCode::kTooLarge},
      {"cut by a byte", [](const auto& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 1); },
       CoreErrorCode::kIo},
      {"a byte changed",
       [](const auto& p) {
         std::string s = test::read_file(p);
         s[100] ^= 1;
         test::write_file(p, s);
       },
       CoreErrorCode::kChunkAuth},
  };
  for (const Case& c : cases) {
    auto offer = spooled(dir.path(), content, 1024);
    c.damage(std::get<kf::SpooledBody>(offer.body).file->path());
    auto r = save_lan_offer_file(folder, "data.bin", offer);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(core_error_of(r.error()).code, c.code) << c.what << ": " << r.error().message();
    EXPECT_EQ(entries(folder), before) << c.what << ": no file, no temporary left";
  }

  // Chunks that each open but together are not the file the sender read (old ones followed by new
  // ones) are caught by the sender's digest; the digest of the file itself lets it through.
  const std::string other = content.substr(0, 2048) + std::string(content.size() - 2048, 'n');
  for (const bool in_spool : {true, false}) {
    auto offer = in_spool ? spooled(dir.path(), other, 1024) : in_memory("data.bin", other);
    offer.digest = crypto::blake3(as_bytes(content));
    auto refused = save_lan_offer_file(folder, "data.bin", offer);
    ASSERT_FALSE(refused.ok()) << in_spool;
    EXPECT_EQ(refused.error().message(), "io error: the received file does not match the digest its sender sent");
    EXPECT_EQ(entries(folder), before) << in_spool;
    offer.digest = crypto::blake3(as_bytes(other));
    auto saved = save_lan_offer_file(folder, "data.bin", offer);
    ASSERT_TRUE(saved.ok()) << saved.error().message();
    EXPECT_EQ(test::read_file(*saved), other);
    std::filesystem::remove(*saved);
  }
}

// A program killed while it saves a file as it arrives leaves the temporary in the user's folder;
// the next start removes it, and only it: a save of a live process (here, this one's), an
// internet receive's temporary, which a later start resumes, and one whose Save the user gave
// (spared), which the sender may yet continue, stay. That one goes on from its whole chunks.
TEST(LanOfferSave, TheTemporaryOfAKilledSaveIsSweptAtTheNextStart) {
  test::TempDir dir;
  const auto folder = dir / "Downloads";
  const auto notes = dir / "spool";
  const auto noted = [&] { return std::filesystem::exists(notes) ? entries(notes) : 0; };
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto save = lan_offer_live_save(folder, "killed.bin", "0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a", {}, notes);
    if (!save.ok() || !(*save)->append(as_bytes(std::string("half a file"))).ok()) ::_exit(2);
    auto given = lan_offer_live_save(folder, "given.bin", "0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d", {}, notes);
    if (!given.ok() || !(*given)->append(as_bytes(std::string("the first h"))).ok()) ::_exit(2);
    (void)!::write(ready[1], "w", 1);
    ::pause();  // killed here, the save still open
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto killed = folder / ".kestralon-0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a.part";
  ASSERT_EQ(test::read_file(killed), "half a file");

  auto running = lan_offer_live_save(folder, "running.bin", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", {}, notes);
  ASSERT_TRUE(running.ok()) << running.error().message();
  ASSERT_TRUE((*running)->append(as_bytes(std::string("arriving"))).ok());
  auto resumable = receive_temp_create(folder, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c");
  ASSERT_TRUE(resumable.ok());
  ::close(resumable->fd);
  ASSERT_EQ(noted(), 3u);

  const std::string given_id = "0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d0d";
  // Spared while its write is recent: written since a minute before the sweep.
  struct stat given_stat {};
  ASSERT_EQ(::stat((folder / (".kestralon-" + given_id + ".part")).c_str(), &given_stat), 0);
  const std::int64_t written_since = std::int64_t{given_stat.st_mtim.tv_sec} * 1000 - 60'000;
  const ReceiveTempSweep swept = receive_temp_sweep(
      notes, [&](std::string_view id) { return id == given_id; }, written_since);
  EXPECT_EQ(swept.files, 1u);
  EXPECT_EQ(swept.bytes, 11u);
  EXPECT_FALSE(std::filesystem::exists(killed));
  EXPECT_EQ(noted(), 2u);  // the running save's and the given one's
  EXPECT_EQ(entries(folder), 3u);
  EXPECT_TRUE(std::filesystem::exists(resumable->path));

  // The given Save goes on in its temporary, from its whole chunks (4 bytes each here), and is
  // published beside it once the rest has come; a second receipt finds it taken.
  auto noted_given = receive_temp_reopen(notes, given_id);
  ASSERT_TRUE(noted_given);
  EXPECT_FALSE(receive_temp_reopen(notes, given_id));
  EXPECT_FALSE(receive_temp_reopen(notes, "0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e"));
  const std::string whole = "the first half, then the rest";
  auto resumed = lan_offer_live_save_resume(std::move(*noted_given), "given.bin", {}, 4, whole.size());
  ASSERT_TRUE(resumed.ok()) << resumed.error().message();
  ASSERT_EQ((*resumed)->written(), 8u);
  ASSERT_TRUE((*resumed)->append(as_bytes(std::string_view(whole).substr(8))).ok());
  auto published = (*resumed)->finish(crypto::blake3(as_bytes(whole)));
  ASSERT_TRUE(published.ok()) << published.error().message();
  ASSERT_TRUE((*resumed)->settle().ok());
  resumed->reset();
  EXPECT_EQ(published->filename(), "given.bin");
  EXPECT_EQ(test::read_file(*published), whole);
  EXPECT_EQ(noted(), 1u);  // the running save's

  // The running save ends published: its note goes with it, and a later sweep finds nothing.
  auto saved = (*running)->finish(std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  ASSERT_TRUE((*running)->settle().ok());
  running->reset();
  EXPECT_EQ(test::read_file(*saved), "arriving");
  EXPECT_EQ(noted(), 0u);
  EXPECT_EQ(receive_temp_sweep(notes).files, 0u);
  EXPECT_TRUE(std::filesystem::exists(resumable->path));

  // A program folder that takes no note does not stop a save.
  test::write_file(dir / "not-a-folder", "x");
  auto unnoted = save_lan_offer_file(folder, "plain.bin", in_memory("plain.bin", "plain"), dir / "not-a-folder");
  ASSERT_TRUE(unnoted.ok()) << unnoted.error().message();
  EXPECT_EQ(test::read_file(*unnoted), "plain");
}

}  // namespace
}  // namespace kst::desktop::filesend
