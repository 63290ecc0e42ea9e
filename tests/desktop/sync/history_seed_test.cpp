#include "desktop/sync/history_seed.hpp"

#include <gtest/gtest.h>

#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_file.hpp"
#include "core/sync/clip_label.hpp"
#include "core/testing/manual_clock.hpp"
#include "tests/support/history_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::desktop::sync {
namespace {

std::string seed_name(std::uint64_t ts) { return std::to_string(ts) + "-0a1b2c3d-0000.kst"; }

Bytes seed_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The list as one push per stored clip builds it, oldest first, on the calling thread.
std::vector<history::HistoryEntry> pushed_one_by_one(kst::history::HistoryStore& store,
                                                     const std::vector<kst::history::ClipRow>& rows,
                                                     const crypto::VaultKeyring& keys, std::size_t limit) {
  MemoryRecentHistory recent;
  for (const auto& row : rows) {
    auto raw = kst::history::history_clip_raw(store, row.name);
    if (!raw || !*raw) continue;
    auto opened = format::clip_file_open(keys, **raw);
    if (!opened) continue;
    recent.push(
        {row.name, opened->header.device_id, opened->header.content_type, row.ts,
         kst::sync::clip_summary_label(opened->header.content_type, opened->payload), true, row.saved_path, row.pinned},
        opened->payload, limit);
  }
  return recent.snapshot();
}

// Several batches of the seed's reads (one of them cut short by a clip of over a MiB), texts
// stored twice (the copies merge, the older one's pin kept), clips that do not open (another key,
// bytes that are no clip), a picture with its thumbnail, a saved path, and a limit under the
// count so the oldest unpinned go.
TEST(HistorySeed, SeededListEqualsOnePushPerClip) {
  test::TempDir dir;
  auto store = kst::history::open_history_db(dir / "history.db", std::make_shared<kst::history::HistoryFileState>(),
                                             kst::history::HistoryOpenRole::kSyncLoop)
                   .value();
  crypto::VaultKeyring keys, other;
  for (auto& b : keys.current.bytes) b = 0x42;
  for (auto& b : other.current.bytes) b = 0x17;
  std::vector<std::string> pinned_names;
  auto add = [&](std::uint64_t ts, std::string_view mime, const Bytes& payload, const crypto::VaultKeyring& k) {
    const ManualClock clock(static_cast<std::int64_t>(ts));
    const auto raw =
        format::clip_file_seal_new(crypto::key_view(k.current), {"0a1b2c3d", ts, ts, mime, false, 0}, payload, clock)
            .value();
    kst::history::history_insert_clip(store, seed_name(ts), static_cast<std::int64_t>(ts), raw, false, false);
  };
  clip::RgbaImage image{300, 200, Bytes(300 * 200 * 4, 0x80)};
  const Bytes png = clip::png_encode(image).value();
  std::uint64_t ts = 0;
  for (int i = 0; i < 900; ++i) {
    ++ts;
    if (i % 97 == 5) {
      add(ts, "text/plain", seed_bytes("the same text"), keys);
    } else if (i % 101 == 7) {
      add(ts, "text/plain", seed_bytes("under another key " + std::to_string(i)), other);
    } else if (i == 300) {
      const Bytes junk = seed_bytes("no clip at all");
      kst::history::history_insert_clip(store, seed_name(ts), static_cast<std::int64_t>(ts), junk, false, false);
    } else if (i == 400) {
      add(ts, "text/plain", Bytes(std::size_t{3} << 19, 'x'), keys);  // 1.5 MiB
    } else if (i == 500) {
      add(ts, "image/png", png, keys);
    } else {
      add(ts, "text/plain", seed_bytes("clip " + std::to_string(i) + " of the stored history"), keys);
    }
  }
  kst::history::history_set_pinned(store, seed_name(6), true);  // the first of the equal texts
  kst::history::history_set_pinned(store, seed_name(50), true);
  kst::history::history_set_saved_path(store, seed_name(60), "/home/someone/file.txt");

  constexpr std::size_t kLimit = 700;
  const auto rows = test::seed_rows(store, 900);
  ASSERT_EQ(rows.size(), 900u);
  const auto expected = pushed_one_by_one(store, rows, keys, kLimit);
  ASSERT_GT(expected.size(), 600u);

  MemoryRecentHistory seeded;
  recent_seed_from_history(store, 900, format::clip_file_subkeys(keys), seeded, kLimit);
  const auto got = seeded.snapshot();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i << " " << got[i].name;

  const auto same = crypto::core_sha256(seed_bytes("the same text"));
  std::size_t thumbs = 0, pins = 0, same_text = 0;
  for (const auto& e : got) {
    thumbs += e.thumb.has_value();
    pins += e.pinned;
    same_text += e.content == same;
  }
  EXPECT_EQ(thumbs, 1u);
  EXPECT_EQ(same_text, 1u);
  EXPECT_GE(pins, 2u);

  // Nothing to seed leaves the list as it was.
  recent_seed_from_history(store, 0, format::clip_file_subkeys(keys), seeded, kLimit);
  EXPECT_EQ(seeded.snapshot().size(), got.size());
}

}  // namespace
}  // namespace kst::desktop::sync
