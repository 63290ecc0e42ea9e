#pragma once
// A temporary history.db with real sealed clips, and a memory log, for the history tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.hpp"
#include "core/base/log.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/testing/memory_log_sink.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::test {

struct SealedClip {
  std::string name;
  Bytes raw;
};

// A clip sealed under a fixed test key: its name binds (ts, device), its header names `mime`.
SealedClip sealed_clip(std::uint64_t ts, std::string_view mime, std::size_t payload_bytes = 16,
                       std::string_view device = "0a1b2c3d", unsigned suffix = 0);

// The rows a start-up's seed reads (the newest `limit`, oldest first), without their files.
std::vector<history::ClipRow> seed_rows(history::HistoryStore& store, std::uint64_t limit);

class HistoryFixture : public testing::Test {
 protected:
  // Set up in the constructor, so members of a derived fixture may open the file.
  HistoryFixture();
  ~HistoryFixture() override;
  history::HistoryStore open(history::HistoryOpenRole role = history::HistoryOpenRole::kReader);
  // Stores a clip through the store (plain, not sensitive) and answers its name.
  std::string add(history::HistoryStore& s, std::uint64_t ts, std::string_view mime = "text/plain",
                  std::size_t payload_bytes = 16, unsigned suffix = 0);

  TempDir dir;
  std::filesystem::path db_path = dir.path() / "kestralon" / "history.db";
  // What the stores this fixture opens share, as the program's history state holds it.
  std::shared_ptr<history::HistoryFileState> file = std::make_shared<history::HistoryFileState>();
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();

 private:
  std::shared_ptr<LogSink> previous_log_ = set_log_sink(log);
};

}  // namespace kst::test
