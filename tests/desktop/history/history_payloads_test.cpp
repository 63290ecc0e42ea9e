/*
 * Pins the exact JSON that the history records encode to, including key order, by comparing whole
 * strings. Renaming or reordering a field, or changing a band's word, changes that text and fails
 * here.
 */
#include "desktop/history/history_payloads.hpp"

#include <gtest/gtest.h>

#include "core/json/record.hpp"

namespace kst::desktop::history {
namespace {

TEST(HistoryPayloads, PreviewKindsLeaveOtherKeysEmpty) {
  struct Case {
    HistoryPreview preview;
    const char* text;
  };
  // Each kind writes all three keys, with an empty string where a value does not apply. The
  // expected texts are raw strings, so \t and \n in them are JSON escapes, not control characters.
  const Case cases[] = {
      {history_preview_text("line\tone\n"), R"({"kind":"text","text":"line\tone\n","image_b64":""})"},
      {history_preview_image("iVBORw0KGgo="), R"({"kind":"image","text":"","image_b64":"iVBORw0KGgo="})"},
      {history_preview_other(), R"({"kind":"other","text":"","image_b64":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::record_encode(c.preview), c.text);
}

TEST(HistoryPayloads, UsageFilesAndBands) {
  EXPECT_EQ(json::record_encode(MediaUsage{123, 536870912, 30}),
            R"({"used_bytes":123,"budget_bytes":536870912,"max_age_days":30})");
  EXPECT_EQ(json::record_encode(std::vector<ClipboardFileEntry>{}), "[]");
  // The path holds single backslashes, which JSON doubles; a file of size 0 is still listed.
  EXPECT_EQ(json::record_encode(std::vector<ClipboardFileEntry>{{"C:\\a\\b.txt", "b.txt", 5}, {"/tmp/c", "c", 0}}),
            R"([{"path":"C:\\a\\b.txt","name":"b.txt","size":5},{"path":"/tmp/c","name":"c","size":0}])");
  const std::pair<FileBand, const char*> bands[] = {{FileBand::kAuto, "auto"},
                                                    {FileBand::kApproval, "approval"},
                                                    {FileBand::kTooLarge, "too_large"},
                                                    {FileBand::kUnsafeNames, "unsafe_names"}};
  // The numbers stay the same for each band, so only the word can differ between the four
  // encodings.
  for (auto [band, word] : bands) {
    EXPECT_EQ(json::record_encode(FileClipBand{band, 2, 10, 100, 1000, ""}),
              std::string(R"({"band":")") + word +
                  R"(","count":2,"total":10,"auto_bytes":100,"hard_bytes":1000,"message":""})");
  }
}

}  // namespace
}  // namespace kst::desktop::history
