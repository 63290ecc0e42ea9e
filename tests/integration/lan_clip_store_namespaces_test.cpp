// Two kestralon programs in network namespaces of their own, members of one vault with no sync
// location between them ("lan_only", tests/support/lan_ns_mesh): what one device's clip store loses
// (a damaged journal, a large clip whose bytes no longer authenticate) comes back from the peer
// that holds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/store/clip_store.hpp"
#include "core/store/clip_store_journal.hpp"
#include "tests/support/lan_ns_mesh_test.hpp"

namespace kst::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A start and the first catch-up between the two: the dialer reaches a peer that came online at
// once, and a catch-up moves every clip the other lacks.
constexpr auto kStoreHealed = 60s;

// A text whose sealed clip is at least `bytes` long and does not repeat.
std::string store_test_text(std::size_t bytes, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string s(bytes, ' ');
  for (auto& c : s) c = static_cast<char>(letter(random));
  return s;
}

// The ids of the live records a device's clip store holds with their bytes, read without writing
// anything (the program may be running): the file, then the journal that follows it. None when
// the file does not read (a damaged large clip in it, say).
std::optional<std::set<std::string>> store_live_ids(const LanNsDevice& d, const crypto::Key32& key) {
  const fs::path file = d.data_dir() / "clip-store" / store::kClipStoreFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::set<std::string>{};
  const std::string bytes = read_file(file);
  auto env = store::clip_store_decrypt(crypto::key_view(key), file, as_bytes(bytes));
  if (!env.ok()) return std::nullopt;
  auto journal = store::clip_store_journal_read(
      d.data_dir() / "clip-store" / store::kClipStoreJournalName, crypto::key_view(key),
      crypto::NonceView(reinterpret_cast<const std::uint8_t*>(bytes.data()), crypto::kAeadNonceSize));
  if (!journal.ok()) return std::nullopt;
  for (const auto& e : journal->entries) store::clip_store_journal_apply(env->records, e);
  std::set<std::string> out;
  for (const auto& r : env->records)
    if (!r.tombstoned && !r.kst_bytes.empty()) out.insert(r.id);
  return out;
}

class LanClipStoreNamespaces : public LanNsMeshTest {
 protected:
  void SetUp() override { start_mesh({.program = KST_KESTRALON_BIN, .devices = 2}); }
  LanNsDevice& a() { return mesh_->device(0); }
  LanNsDevice& b() { return mesh_->device(1); }
  crypto::Key32 store_key() const { return store::clip_store_key(crypto::key_view(mesh_->vault_key())); }

  // B copies `text`; the name of its clip once A's history holds it.
  std::string copied_on_b_and_received(const std::string& text) {
    const std::size_t before = b().own_clips().size();
    if (!b().copy("UTF8_STRING", text)) return {};
    std::vector<std::string> names;
    if (!wait_until([&] { return (names = b().own_clips()).size() > before; }, 10s)) return {};
    std::sort(names.begin(), names.end());
    const std::string name = names.back();
    if (!wait_until([&] { return a().history_rows(name) == 1; }, 20s)) return {};
    return name;
  }
  // A's store holds every one of `names` with its bytes.
  bool a_store_holds(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
    const crypto::Key32 key = store_key();
    return wait_until(
        [&] {
          const auto live = store_live_ids(a(), key);
          return live && std::all_of(names.begin(), names.end(), [&](const auto& n) { return live->contains(n); });
        },
        limit);
  }
  std::string a_store_missing(const std::vector<std::string>& names) {
    const auto live = store_live_ids(a(), store_key());
    if (!live) return "A's clip store does not read";
    std::string out;
    for (const auto& n : names)
      if (!live->contains(n)) out += n + " ";
    return "missing from A's clip store: " + out;
  }
};

// Every entry of A's journal is garbage when A starts (a clip of 1 MiB among them): A's vector no
// longer claims those clips, B sends them, and A keeps them, although its history and its folder
// knew them all along.
TEST_F(LanClipStoreNamespaces, AJournalOfGarbageIsWholeAgainFromThePeer) {
  std::vector<std::string> clips;
  // The first change writes the file; the large clip is then the journal's first entry, and the
  // texts after it its others.
  for (int i = 0; i < 8; ++i) {
    const std::string text = i == 1 ? store_test_text(std::size_t{1} << 20, 7) : "journal text " + std::to_string(i);
    clips.push_back(copied_on_b_and_received(text));
    ASSERT_FALSE(clips.back().empty()) << i << "\n" << logs();
  }
  ASSERT_TRUE(a_store_holds(clips, 10s)) << a_store_missing(clips);
  ASSERT_TRUE(a().stop()) << a().log_text();
  ASSERT_TRUE(b().stop()) << b().log_text();

  const fs::path journal = a().data_dir() / "clip-store" / store::kClipStoreJournalName;
  std::string bytes = read_file(journal);
  ASSERT_GT(bytes.size(), std::size_t{1} << 20) << "the large clip is not in A's journal";
  std::mt19937 random(11);
  for (std::size_t i = store::kClipStoreJournalHeaderSize; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(random());
  write_file(journal, bytes);

  ASSERT_TRUE(a().start()) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return a().log_has("the clip store journal was damaged"); }, 30s)) << a().log_text();
  ASSERT_TRUE(b().start()) << b().log_text();
  EXPECT_TRUE(a_store_holds(clips, kStoreHealed)) << a_store_missing(clips) << "\n" << logs();
  for (const auto& name : clips) EXPECT_EQ(a().history_rows(name), 1) << name;
}

// A large clip's bytes in A's store file no longer authenticate: the next fold drops it, its vector
// no longer claims it, and B's catch-up with A brings it back.
TEST_F(LanClipStoreNamespaces, ALargeClipThatNoLongerReadsIsBroughtBackByACatchUp) {
  const std::string first = copied_on_b_and_received("before the large one");
  const std::string large = copied_on_b_and_received(store_test_text(std::size_t{1} << 20, 5));
  ASSERT_FALSE(first.empty() || large.empty()) << logs();
  // A's next opening folds the large clip into its file as a segment of its own, the first.
  ASSERT_TRUE(a().stop()) << a().log_text();
  ASSERT_TRUE(a().start()) << a().log_text();
  const std::string after = copied_on_b_and_received("after the fold");  // a journal entry: the next opening folds
  ASSERT_FALSE(after.empty()) << logs();
  ASSERT_TRUE(a_store_holds({first, large, after}, 10s)) << a_store_missing({first, large, after});
  ASSERT_TRUE(a().stop()) << a().log_text();

  const fs::path file = a().data_dir() / "clip-store" / store::kClipStoreFileName;
  std::string bytes = read_file(file);
  ASSERT_GT(bytes.size(), std::size_t{1} << 20) << "the large clip is not in A's store file";
  bytes[crypto::kAeadNonceSize + crypto::kAeadNonceSize + 4096] ^= 0x01;  // inside the first segment
  write_file(file, bytes);

  ASSERT_TRUE(a().start()) << a().log_text();
  ASSERT_TRUE(wait_until([&] { return a().log_has("stored clip(s) were lost"); }, 30s)) << a().log_text();
  EXPECT_TRUE(a_store_holds({first, large, after}, kStoreHealed)) << a_store_missing({first, large, after}) << "\n"
                                                                  << logs();
}

}  // namespace
}  // namespace kst::test
