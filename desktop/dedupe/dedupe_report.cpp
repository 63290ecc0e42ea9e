/*
 * Turns clip history into a duplicate report. dedupe_scan_history walks the rows once, opens each
 * clip that is not a file, and from it makes a hash item, a display card and, for text within a
 * budget, a text item. The grouping functions then work on the hash and text items and answer with
 * clip names. dedupe_report_assemble joins those names back to the cards, so the name is the key
 * that ties all the containers together. The kst_record overloads give the JSON shape of the
 * result.
 */
#include "desktop/dedupe/dedupe_report.hpp"

#include <chrono>

#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/sync/clip_label.hpp"
#include "desktop/history/web_clip_items.hpp"

namespace kst::desktop::dedupe {

namespace {

constexpr std::string_view kDedupeFileMimePrefix = "application/x-kestralon-file";

// Drops the fraction of a millisecond. The scan therefore adds up raw durations and converts once
// at the end: 1000 clips at 0.4 ms each report 400, where converting per clip would report 0.
std::uint64_t dedupe_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

DedupeMember dedupe_scored(const DedupeCard& c, const kst::dedupe::SimilarMember& m) {
  // The values are matched to DedupeMember by position, so this list must follow the order in
  // which the struct declares its fields. Every relation other than kSimilar is written as
  // "extends".
  return {c.key,      c.id,
          c.ts,       c.device,
          c.pinned,   c.mime,
          c.preview,  c.len,
          m.score,    m.relation == kst::dedupe::SimilarRelation::kSimilar ? "similar" : "extends",
          m.diff_tail};
}

}  // namespace

// The unnamed pointer is never read; its type only selects the overload for the record wanted.
json::RecordSpec kst_record(const DedupeCard*) {
  using namespace kst::json;
  using C = DedupeCard;
  return record("DedupeCard", field("key", &C::key), field("id", &C::id), field("ts", &C::ts),
                field("device", &C::device), field("pinned", &C::pinned), field("mime", &C::mime),
                field("preview", &C::preview), field("len", &C::len));
}

json::RecordSpec kst_record(const DedupeMember*) {
  using namespace kst::json;
  using C = DedupeMember;
  // The card's fields are repeated flat beside score, relation and diffTail, so a reader finds the
  // same keys at the same level in a kept card and in a member.
  return record("DedupeMember", field("key", &C::key), field("id", &C::id), field("ts", &C::ts),
                field("device", &C::device), field("pinned", &C::pinned), field("mime", &C::mime),
                field("preview", &C::preview), field("len", &C::len), field("score", &C::score),
                field("relation", &C::relation), field("diffTail", &C::diff_tail));
}

json::RecordSpec kst_record(const DedupeRemoval*) {
  using namespace kst::json;
  return record("DedupeRemoval", field("keep", &DedupeRemoval::keep), field("remove", &DedupeRemoval::remove));
}

json::RecordSpec kst_record(const DedupeGroup*) {
  using namespace kst::json;
  return record("DedupeGroup", field("keep", &DedupeGroup::keep), field("others", &DedupeGroup::others));
}

json::RecordSpec kst_record(const DedupeReport*) {
  using namespace kst::json;
  using R = DedupeReport;
  // The JSON keys are spelled out in camelCase beside the snake_case members, so renaming a member
  // leaves the key as it was.
  return record("DedupeReport", field("identical", &R::identical), field("identicalMore", &R::identical_more),
                field("identicalRemovableTotal", &R::identical_removable_total),
                field("identicalRemoveKeys", &R::identical_remove_keys), field("similar", &R::similar),
                field("similarMore", &R::similar_more), field("scanned", &R::scanned),
                field("skippedFiles", &R::skipped_files), field("skippedText", &R::skipped_text),
                field("truncated", &R::truncated), field("tookMs", &R::took_ms), field("loadMs", &R::load_ms),
                field("decodeMs", &R::decode_ms), field("hashMs", &R::hash_ms));
}

// Expects a fresh report: the lists and the removable total are added to, while the two "more"
// counts and truncated are overwritten.
void dedupe_report_assemble(DedupeReport& report, const std::vector<kst::dedupe::IdenticalGroup>& identical,
                            const kst::dedupe::SimilarScanResult& similar,
                            const std::unordered_map<std::string, DedupeCard>& cards) {
  for (std::size_t g = 0; g < identical.size(); ++g) {
    const auto& group = identical[g];
    // Totals and keys are taken before the display limit applies. With 250 groups of two others
    // each, the total is 500 and 500 keys are listed, while at most 200 groups are shown and
    // identical_more is 50.
    report.identical_removable_total += group.others.size();
    for (const auto& k : group.others) report.identical_remove_keys.push_back(k);
    // This must go on rather than leave the loop, because later groups still add their keys above.
    if (g >= kDedupeShownGroups) continue;
    auto keep = cards.find(group.keep);
    if (keep == cards.end()) continue;
    DedupeRemoval r{keep->second, {}};
    // A clip without a card is missing from the shown list, yet its key is already in
    // identical_remove_keys.
    for (const auto& k : group.others)
      if (auto c = cards.find(k); c != cards.end()) r.remove.push_back(c->second);
    report.identical.push_back(std::move(r));
  }
  // The comparison guards an unsigned subtraction, which would wrap to a huge count with fewer
  // than 200 groups.
  report.identical_more = identical.size() > kDedupeShownGroups ? identical.size() - kDedupeShownGroups : 0;
  // Nothing is totalled over the similar groups, so this loop can stop at the limit.
  for (std::size_t g = 0; g < similar.groups.size() && g < kDedupeShownGroups; ++g) {
    const auto& group = similar.groups[g];
    auto keep = cards.find(group.keep);
    if (keep == cards.end()) continue;
    DedupeGroup out{keep->second, {}};
    for (const auto& m : group.others)
      if (auto c = cards.find(m.key); c != cards.end()) out.others.push_back(dedupe_scored(c->second, m));
    report.similar.push_back(std::move(out));
  }
  report.similar_more = similar.groups.size() > kDedupeShownGroups ? similar.groups.size() - kDedupeShownGroups : 0;
  report.truncated = similar.truncated;
}

DedupeReport dedupe_scan_history(const std::vector<kst::history::ClipRow>& rows, kst::history::HistoryStore& store,
                                 history::ClipOpener& opener, const std::unordered_map<std::string, std::uint64_t>& ids,
                                 std::uint8_t threshold, const DedupeProgress& progress, const Clock& clock) {
  const auto started = clock.monotonic();
  DedupeReport report;
  std::chrono::steady_clock::duration load{}, decode{}, hash{};
  std::vector<kst::dedupe::DedupeHashItem> hashed;
  std::vector<kst::dedupe::DedupeTextItem> texts;
  std::unordered_map<std::string, DedupeCard> cards;
  std::uint64_t text_bytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Runs before the row is examined, so skipped and unreadable rows advance the count too. An
    // empty function means no progress is wanted.
    if (progress) progress(i + 1, rows.size());
    // A row that already names a file type is skipped before its data is read. The row's type is
    // optional, so the type in the opened header is tested again below; each path leaves the
    // iteration at once, so a row is counted once.
    if (row.mime && row.mime->starts_with(kDedupeFileMimePrefix)) {
      ++report.skipped_files;
      continue;
    }
    auto t0 = clock.monotonic();
    auto raw = kst::history::history_clip_raw(store, row.name);
    auto t1 = clock.monotonic();
    load += t1 - t0;
    // Tells a failed read from one that succeeded but found nothing. Both drop the row without
    // raising any counter, as does a clip that fails to open, though the time spent is already
    // added.
    if (!raw || !raw.value()) continue;
    auto opened = opener.open_clip(*raw.value());
    auto t2 = clock.monotonic();
    decode += t2 - t1;
    if (!opened) continue;
    const std::string& mime = opened.value().header.content_type;
    const Bytes& payload = opened.value().payload;
    if (mime.starts_with(kDedupeFileMimePrefix)) {
      ++report.skipped_files;
      continue;
    }
    ++report.scanned;
    const auto h0 = clock.monotonic();
    // Only the payload is hashed; the type travels beside the digest in the hash item.
    const auto digest = crypto::core_sha256(payload);
    hash += clock.monotonic() - h0;
    hashed.push_back({row.name, mime, row.ts, digest, row.pinned});
    // The length starts as the payload's byte count and is replaced by a character count below
    // when the clip is text.
    DedupeCard card{row.name,
                    std::nullopt,
                    row.ts,
                    history::clip_device_of_name(row.name),
                    row.pinned,
                    mime,
                    text_truncate_chars(kst::sync::clip_summary_label(mime, payload), kDedupePreviewChars),
                    payload.size()};
    if (auto id = ids.find(row.name); id != ids.end()) card.id = id->second;
    if (format::clip_content_is_text(format::clip_content_kind(mime))) {
      const std::string text =
          utf8::lossy(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      card.len = utf8::count(text);
      // The budget is tested before a text is added, so the last one may pass it by less than 64
      // KiB. Full-size texts use it up after 4096 clips. Later texts count in skipped_text but
      // keep their card and their place in the identical grouping.
      if (text_bytes < kDedupeTextBudget) {
        // The first 64 KiB, cut back to a character boundary.
        std::size_t n = std::min(text.size(), kDedupeTextBytesPerClip);
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        // The cut never splits a character: if a three-byte character starts at byte 65535, n
        // steps back from 65536 to 65535. A text that fits whole has n equal to its size and is
        // not shortened.
        texts.push_back({row.name, text.substr(0, n), row.ts, row.pinned});
        text_bytes += n;
      } else {
        ++report.skipped_text;
      }
    }
    // If a name occurs twice, the first card stays.
    cards.emplace(row.name, std::move(card));
  }
  const auto identical = kst::dedupe::dedupe_exact_groups(hashed);
  kst::dedupe::SimilarScanResult similar;
  // A threshold of 0 turns similar grouping off and leaves the result as constructed; identical
  // grouping runs regardless.
  if (threshold != 0) similar = kst::dedupe::dedupe_similar_groups(texts, {kDedupeComparisonBudget, threshold});
  dedupe_report_assemble(report, identical, similar, cards);
  report.load_ms = dedupe_ms(load);
  report.decode_ms = dedupe_ms(decode);
  report.hash_ms = dedupe_ms(hash);
  // Covers the whole call, grouping and progress callbacks included, so it can exceed the three
  // partial times together.
  report.took_ms = dedupe_ms(clock.monotonic() - started);
  return report;
}

}  // namespace kst::desktop::dedupe
