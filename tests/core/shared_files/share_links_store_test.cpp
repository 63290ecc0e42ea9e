/*
 * Checks the encrypted file that holds a user's share links: adding, replacing and removing, file
 * permissions, moving to a new key, and many threads adding at once. The file is a 24-byte nonce
 * followed by the list, sealed under a subkey of the vault key that callers pass in. Much of it
 * concerns files that cannot be read, where the store must either keep the file in place and fail
 * or move it aside and start a new list, and say so in its result.
 */
#include "core/shared_files/share_links_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/aead.hpp"
#include "core/crypto/random.hpp"
#include "core/testing/manual_clock.hpp"
#include "platform/memory/threads_memory.hpp"
#include "tests/support/record_check.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::shared_files {
namespace {

namespace fs = std::filesystem;
using test::error_text;

// Fills the key with one byte, so different numbers give different keys.
crypto::Key32 vault_key(std::uint8_t b) {
  crypto::Key32 k;
  for (auto& x : k.bytes) x = b;
  return k;
}

ShareLinkRecord link(std::string id, std::string name = "a.pdf") {
  return {std::move(id), std::move(name), 1000, 2000, "https://links.example/s/x#key"};
}

std::vector<std::string> ids(const std::vector<ShareLinkRecord>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.link_id);
  return out;
}

// tmp and clock are declared before store, which is built from them. listed() dereferences the
// load, so it is for states where loading must succeed.
struct Store {
  test::TempDir tmp;
  ManualClock clock{1'700'000'000'000};
  crypto::Key32 key = vault_key(7);
  ShareLinkStore store{tmp / "share_links.enc", clock};
  std::vector<std::string> listed() { return ids(store.load(crypto::key_view(key))->links); }
  std::vector<fs::path> aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp.path()))
      if (e.path().filename().string().starts_with("share_links.enc.unreadable-")) out.push_back(e.path());
    return out;
  }
};

TEST(ShareLinkStore, AddReplacesByIdAndRemoveOfAnUnknownIdWritesNothing) {
  Store s;
  // A file that does not exist yet reads as an empty list, not as an error.
  EXPECT_TRUE(s.listed().empty());
  ASSERT_TRUE(s.store.add(crypto::key_view(s.key), link("one")).ok());
  ASSERT_TRUE(s.store.add(crypto::key_view(s.key), link("two")).ok());
  ASSERT_TRUE(s.store.add(crypto::key_view(s.key), link("one", "b.pdf")).ok());
  // Replacing moves a link to the end: one, two, then one again gives two, one.
  EXPECT_EQ(s.listed(), (std::vector<std::string>{"two", "one"}));
  EXPECT_EQ(s.store.load(crypto::key_view(s.key))->links.back().filename, "b.pdf");

  // The raw bytes are compared, because the list of links alone could not show that the file had
  // been rewritten.
  const std::string before = test::read_file(s.store.path());
  ASSERT_TRUE(s.store.remove(crypto::key_view(s.key), "absent").ok());
  EXPECT_EQ(test::read_file(s.store.path()), before);
  ASSERT_TRUE(s.store.remove(crypto::key_view(s.key), "two").ok());
  EXPECT_EQ(s.listed(), (std::vector<std::string>{"one"}));
  // Readable and writable by the owner alone; the mask leaves out bits beyond the ordinary
  // permissions.
  EXPECT_EQ(fs::status(s.store.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Sealed under a subkey: the vault key itself does not open the file.
  const std::string bytes = test::read_file(s.store.path());
  const crypto::NonceView nonce(reinterpret_cast<const std::uint8_t*>(bytes.data()), 24);
  EXPECT_FALSE(crypto::crypto_aead_open(crypto::key_view(s.key), nonce, as_bytes(kShareLinksAssociatedData),
                                        as_bytes(std::string_view(bytes).substr(24)))
                   .ok());
}

// A file too short to be sealed or a newer version's is moved aside and the list starts again; one
// sealed under another key (around a rekey, the key before or after the file's) stays as it is and
// the call fails. None is ever overwritten.
TEST(ShareLinkStore, AnUnreadableFileIsNeverOverwrittenAndOnlyAnotherKeysStaysInPlace) {
  struct Case {
    const char* what;
    std::string content;
    bool moved_aside;
  };
  Store sealed_elsewhere;
  ASSERT_TRUE(sealed_elsewhere.store.add(crypto::key_view(vault_key(9)), link("theirs")).ok());
  // Takes a real file written under key 9, which the store below, using key 7, cannot open.
  const std::string other_key_file = test::read_file(sealed_elsewhere.store.path());
  // A newer program's list: version 2, sealed under the right key.
  const crypto::Key32 key = vault_key(7);
  const crypto::Key32 sub = share_links_key(crypto::key_view(key));
  const crypto::Nonce24 nonce{};
  const Bytes sealed = crypto::crypto_aead_seal(crypto::key_view(sub), nonce, as_bytes(kShareLinksAssociatedData),
                                                as_bytes(std::string_view(R"({"v":2,"links":[]})")));
  // The 24 zero bytes have to equal the nonce used for sealing. Otherwise the file would not open,
  // and would be treated as another key's instead of as a newer version's.
  const std::string newer = std::string(24, '\0') + to_string(sealed);
  // 23 bytes is one short of the nonce, so such a file cannot have been sealed by any key.
  for (const Case& c : {Case{"23 bytes", std::string(23, 'x'), true}, Case{"another key", other_key_file, false},
                        Case{"version 2", newer, true}}) {
    Store s;
    test::write_file(s.store.path(), c.content);
    auto added = s.store.add(crypto::key_view(s.key), link("new"));
    if (!c.moved_aside) {
      EXPECT_FALSE(added.ok()) << c.what;
      // Loading fails too, so the caller is not shown an empty list in place of links that another
      // key could still open.
      EXPECT_FALSE(s.store.load(crypto::key_view(s.key)).ok()) << c.what;
      EXPECT_EQ(test::read_file(s.store.path()), c.content) << c.what;
      EXPECT_TRUE(s.aside().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(added.ok()) << c.what << ": " << error_text(added);
    // The result tells the caller that an old file was set aside, so the loss of the earlier list
    // need not pass in silence.
    ASSERT_TRUE(added->set_aside) << c.what;
    EXPECT_EQ(s.listed(), (std::vector<std::string>{"new"})) << c.what;
    ASSERT_EQ(s.aside().size(), 1u) << c.what;
    // The old file keeps its full content under the new name.
    EXPECT_EQ(test::read_file(s.aside()[0]), c.content) << c.what;
  }
}

TEST(ShareLinkStore, ResealCarriesTheLinksToTheNewKey) {
  Store s;
  ASSERT_TRUE(s.store.add(crypto::key_view(s.key), link("kept")).ok());
  const crypto::Key32 next = vault_key(8);
  auto moved = s.store.reseal(crypto::key_view(s.key), crypto::key_view(next));
  ASSERT_TRUE(moved.ok()) << error_text(moved);
  // The links are read back with the new key, which shows the file itself was sealed again.
  EXPECT_EQ(ids(s.store.load(crypto::key_view(next))->links), (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(s.aside().empty());
}

// A second run after a partial rekey, and a file under some other key: neither loses a link or
// moves the file aside, and the second leaves the bytes as they were.
TEST(ShareLinkStore, ResealLeavesAFileItCannotOpenUntouched) {
  Store s;
  ASSERT_TRUE(s.store.add(crypto::key_view(s.key), link("kept")).ok());
  const crypto::Key32 next = vault_key(8);
  ASSERT_TRUE(s.store.reseal(crypto::key_view(s.key), crypto::key_view(next)).ok());
  // The file is already under the new key, so the old one no longer opens it. The call still
  // succeeds and returns the links, which lets an interrupted rekey be run again from the start.
  auto again = s.store.reseal(crypto::key_view(s.key), crypto::key_view(next));
  ASSERT_TRUE(again.ok()) << error_text(again);
  EXPECT_EQ(ids(again->links), (std::vector<std::string>{"kept"}));

  const std::string before = test::read_file(s.store.path());
  // Neither key opens this file, so there is nothing to carry over and the call must fail without
  // writing.
  auto foreign = s.store.reseal(crypto::key_view(vault_key(5)), crypto::key_view(vault_key(6)));
  EXPECT_FALSE(foreign.ok());
  EXPECT_EQ(test::read_file(s.store.path()), before);
  EXPECT_TRUE(s.aside().empty());
  EXPECT_EQ(ids(s.store.load(crypto::key_view(next))->links), (std::vector<std::string>{"kept"}));
}

// An add has to read the list, change it and write it back; if two overlapped, the later write
// would drop the earlier link.
TEST(ShareLinkStore, ConcurrentAddsAreAllKept) {
  Store s;
  platform::MemoryThreadLauncher launcher;
  std::vector<std::unique_ptr<platform::ThreadHandle>> threads;
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    auto h = launcher.start({"links-" + std::to_string(t)}, [&s, t] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(s.store.add(crypto::key_view(s.key), link(std::to_string(t) + "-" + std::to_string(i))).ok());
    });
    ASSERT_TRUE(h.ok());
    threads.push_back(std::move(h).value());
  }
  for (auto& h : threads) h->join();
  // Six threads add five links apiece. The ids, such as 2-4, are all different, so none replaces
  // another and 30 must remain.
  EXPECT_EQ(s.listed().size(), 30u);
}

}  // namespace
}  // namespace kst::shared_files
