#pragma once
// Duplicate grouping over clips held in memory: identical clips (same content type and digest)
// and similar texts (a pairwise score at or above a threshold, joined transitively). In every
// group one clip stays and the others are proposed for removal. Pure: no I/O, no clock, and the
// output order depends on the input alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/crypto/key.hpp"

namespace kst::dedupe {

struct DedupeHashItem {
  std::string key;  // the clip's name, unique within one call
  std::string mime;
  std::uint64_t ts = 0;
  crypto::Bytes32 digest{};  // SHA-256 of the payload
  bool pinned = false;
};

struct DedupeTextItem {
  std::string key;
  std::string text;  // at most the first 64 KiB of the clip's text, cut at a character boundary
  std::uint64_t ts = 0;
  bool pinned = false;
};

struct SimilarScanOptions {
  std::uint64_t max_comparisons = 0;  // pair scores allowed in one call
  std::uint8_t threshold = 0;         // percent; acts as 50..99
};

struct IdenticalGroup {
  std::string keep;
  std::vector<std::string> others;  // never empty; pinned clips never listed
  friend bool operator==(const IdenticalGroup&, const IdenticalGroup&) = default;
};

// How a member's normalised text relates to the kept one.
enum class SimilarRelation : std::uint8_t {
  kContains = 0,     // holds the kept text and is at least as long
  kContainedIn = 1,  // shorter, and found inside the kept text
  kSimilar = 2,      // neither holds the other
};

struct SimilarMember {
  std::string key;
  std::optional<std::string> diff_tail;  // absent for kSimilar
  SimilarRelation relation = SimilarRelation::kSimilar;
  std::uint8_t score = 0;  // against the kept text, 0..100
  friend bool operator==(const SimilarMember&, const SimilarMember&) = default;
};

struct SimilarGroup {
  std::string keep;
  std::vector<SimilarMember> others;
  friend bool operator==(const SimilarGroup&, const SimilarGroup&) = default;
};

struct SimilarScanResult {
  std::vector<SimilarGroup> groups;
  bool truncated = false;  // the comparison budget ran out
};

inline constexpr std::uint8_t kSimilarThresholdMin = 50;
inline constexpr std::uint8_t kSimilarThresholdMax = 99;
// Texts longer than this are compared by trigram overlap instead of edit distance.
inline constexpr std::size_t kEditDistanceMaxChars = 2000;
inline constexpr std::size_t kDiffTailChars = 200;

std::vector<IdenticalGroup> dedupe_exact_groups(const std::vector<DedupeHashItem>& items);
SimilarScanResult dedupe_similar_groups(const std::vector<DedupeTextItem>& items, const SimilarScanOptions& options);

// The sorted 32-bit FNV-1a hashes of every run of three characters (each written as a u32
// little-endian); empty below three characters.
std::vector<std::uint32_t> trigram_fingerprints(std::u32string_view normalized);

}  // namespace kst::dedupe

namespace kst::dedupe {
// The same grouping with every edit distance taken from the full table and no threshold bound:
// the reference that the benchmark and the tests hold the bounded form to.
SimilarScanResult dedupe_similar_groups_reference(const std::vector<DedupeTextItem>& items,
                                                  const SimilarScanOptions& options);
}  // namespace kst::dedupe
