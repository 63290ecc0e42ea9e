/*
 * Seals clips under a fixed key and stores them in a real database file inside the fixture's
 * temporary folder. Stores opened by one fixture share its file state, and its log sink replaces
 * the process-wide one until the destructor restores the former sink.
 */
#include "tests/support/history_fixture.hpp"

#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/testing/manual_clock.hpp"

namespace kst::test {

SealedClip sealed_clip(std::uint64_t ts, std::string_view mime, std::size_t payload_bytes, std::string_view device,
                       unsigned suffix) {
  crypto::Key32 key;
  for (auto& b : key.bytes) b = 0x42;
  const format::ClipSealParams p{device, ts, 1, mime, false, 0};
  const ManualClock clock(static_cast<std::int64_t>(ts));
  auto raw = format::clip_file_seal_new(crypto::key_view(key), p, Bytes(payload_bytes, 0x61), clock);
  EXPECT_TRUE(raw.ok());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sfx;
  // Writes the low 16 bits as four hex digits, highest first: 0x2a gives 0, 0, 2, a, so "002a".
  // Higher bits are dropped, so 0x10000 gives "0000".
  for (int shift = 12; shift >= 0; shift -= 4) sfx.push_back(kHex[(suffix >> shift) & 15]);
  return {format::clip_file_name_build({ts, std::string(device), sfx}), std::move(raw).value()};
}

// The member initialisers do the set-up in declaration order: db_path needs dir, and previous_log_
// installs the sink that log has just created.
HistoryFixture::HistoryFixture() = default;

HistoryFixture::~HistoryFixture() { set_log_sink(previous_log_); }

history::HistoryStore HistoryFixture::open(history::HistoryOpenRole role) {
  auto s = history::open_history_db(db_path, file, role);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().to_string());
  return std::move(s).value();
}

std::string HistoryFixture::add(history::HistoryStore& s, std::uint64_t ts, std::string_view mime,
                                std::size_t payload_bytes, unsigned suffix) {
  auto clip = sealed_clip(ts, mime, payload_bytes, "0a1b2c3d", suffix);
  history::history_insert_clip(s, clip.name, static_cast<std::int64_t>(ts), clip.raw, false, false);
  return clip.name;
}

std::vector<history::ClipRow> seed_rows(history::HistoryStore& store, std::uint64_t limit) {
  std::vector<history::ClipRow> out;
  auto scan = history::ClipSeedScan::open(store, limit);
  if (!scan) return out;
  for (auto run = scan->next(100, std::size_t{1} << 30); !run.empty(); run = scan->next(100, std::size_t{1} << 30))
    for (auto& clip : run) out.push_back(std::move(clip.row));
  return out;
}

}  // namespace kst::test
