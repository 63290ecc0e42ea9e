// Two kestralon programs in network namespaces of their own, members of one vault with no sync
// location between them ("lan_only", tests/support/lan_ns_mesh): what one device's clip store loses
// (a damaged journal, a large clip whose bytes no longer authenticate) comes back from the peer
// that holds it.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/format/atomic_write.hpp"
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
  ASSERT_TRUE(a_store_holds(clips, kStoreHealed)) << a_store_missing(clips) << "\n" << logs();
  for (const auto& name : clips) EXPECT_EQ(a().history_rows(name), 1) << name;

  // Healed, A's vector claims them again: the catch-up after B's next push sends none of them.
  const std::size_t mark = a().log_text().size();
  const std::size_t b_mark = b().log_text().size();
  ASSERT_FALSE(copied_on_b_and_received("after the heal").empty()) << logs();
  const std::string exchanged = "lan: reverse sync exchange with " + a().id + " used the push connection";
  ASSERT_TRUE(wait_until([&] { return b().log_text().find(exchanged, b_mark) != std::string::npos; }, 20s))
      << b().log_text();
  const std::string after = a().log_text().substr(mark);
  for (const auto& name : clips) EXPECT_EQ(after.find("received pushed clip " + name), std::string::npos) << after;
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

// B copies clips of 2 MiB one after the other, and A gets SIGKILL just after it took each one
// from B (its answer sent, its store and history perhaps not written yet). After every start no
// temporary of a killed write is left in A's clip store; in the end every clip is in A's history
// and store; and no clip reaches A in a run that began with A's store holding it.
TEST_F(LanClipStoreNamespaces, KillsAfterTheAnswerLoseNoClipFromTheHistory) {
  constexpr int kKills = 8;
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::uniform_int_distribution<int> moment_ms(0, 400);
  const auto loop_starts = [&] {
    const std::string text = a().log_text();
    const std::string line = "sync loop started, device " + a().id;
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  struct Run {
    std::size_t log_from = 0;
    std::set<std::string> held;  // what A's store held as the run began
  };
  std::vector<Run> runs{{}};
  std::vector<std::string> clips;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const std::size_t own = b().own_clips().size();
    ASSERT_TRUE(b().copy("UTF8_STRING", store_test_text(std::size_t{2} << 20, 100 + static_cast<unsigned>(kill))));
    std::vector<std::string> names;
    ASSERT_TRUE(wait_until([&] { return (names = b().own_clips()).size() > own; }, 20s)) << b().log_text();
    std::sort(names.begin(), names.end());
    clips.push_back(names.back());
    // Pushed, or sent by a catch-up that met B's capture.
    ASSERT_TRUE(wait_until(
        [&] {
          return a().log_has("lan: received clip " + clips.back()) ||
                 a().log_has("lan: received pushed clip " + clips.back());
        },
        20s))
        << logs();
    // The fault's own timing, not a wait for a condition: the kill lands wherever A is.
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(a().program->pid(), SIGKILL);
    ASSERT_EQ(a().program->wait_for(30s), 128 + SIGKILL);
    a().program.reset();
    const auto held = store_live_ids(a(), store_key());
    ASSERT_TRUE(held) << "A's clip store does not read after the kill";
    runs.push_back({a().log_text().size(), *held});
    const std::size_t started = loop_starts();
    ASSERT_TRUE(a().start()) << a().log_text();
    ASSERT_TRUE(wait_until([&] { return loop_starts() > started; }, 60s)) << a().log_text();
    for (const auto& e : fs::directory_iterator(a().data_dir() / "clip-store"))
      EXPECT_FALSE(format::atomic_write_is_temporary_name(e.path().filename().string())) << e.path();
  }
  EXPECT_TRUE(wait_until(
      [&] { return std::all_of(clips.begin(), clips.end(), [&](const auto& n) { return a().history_rows(n) == 1; }); },
      kStoreHealed))
      << logs();
  EXPECT_TRUE(a_store_holds(clips, kStoreHealed)) << a_store_missing(clips);

  const std::string log = a().log_text();
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t to = i + 1 < runs.size() ? runs[i + 1].log_from : log.size();
    const std::string run = log.substr(runs[i].log_from, to - runs[i].log_from);
    for (const auto& name : clips) {
      std::size_t n = 0;
      for (const std::string& what : {"lan: received clip " + name, "lan: received pushed clip " + name})
        for (auto at = run.find(what); at != std::string::npos; at = run.find(what, at + 1)) ++n;
      if (runs[i].held.contains(name)) {
        EXPECT_EQ(n, 0u) << "run " << i << ": " << name << "\n" << run;
      }
    }
  }
}

}  // namespace
}  // namespace kst::test
