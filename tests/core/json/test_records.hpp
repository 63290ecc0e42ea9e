/*
 * Structs and enums shaped for the codec tests, with free kst_record, kst_enum and kst_union
 * overloads that describe them to the codec. Each overload takes an unnamed pointer to the
 * described type, so the pointer's type picks the overload and its value is never read. Record
 * descriptions tie a key to a member pointer, while enum and union descriptions give only names,
 * so those lists must stay in the order of the enumerators or variant alternatives. The empty
 * alternatives DoneFrame and Healed have no description of their own. The helper err turns a
 * result into text for comparing messages.
 */
#pragma once
// Records shaped like the system's own, for the codec tests.

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/path.hpp"
#include "core/json/record.hpp"

namespace kst::json::test {

struct Hello {
  std::uint32_t v = 0;
  std::string device;
  std::string name;
  std::string nonce;
  std::string device_pub;
  // Compares all five members, so a test can check a whole Hello at once and a member added later
  // is compared too.
  friend bool operator==(const Hello&, const Hello&) = default;
};
inline RecordSpec kst_record(const Hello*) {
  return record("Hello", field("v", &Hello::v), field("device", &Hello::device), field("name", &Hello::name),
                field("nonce", &Hello::nonce), field("device_pub", &Hello::device_pub, kDefaulted));
}

struct AuthProof {
  std::string mac;
};
inline RecordSpec kst_record(const AuthProof*) { return record("AuthProof", field("mac", &AuthProof::mac)); }

struct Ack {
  bool ok = false;
  std::string msg;
};
inline RecordSpec kst_record(const Ack*) {
  return record("Ack", field("ok", &Ack::ok), field("msg", &Ack::msg, kDefaulted));
}

// One member per integer width and sign, so each range limit can be met alone: 255 is the largest
// value a8 holds, and 256 already needs a16.
struct Sizes {
  std::uint8_t a8 = 0;
  std::uint16_t a16 = 0;
  std::uint32_t a32 = 0;
  std::uint64_t a64 = 0;
  std::int32_t s32 = 0;
  std::int64_t s64 = 0;
};
inline RecordSpec kst_record(const Sizes*) {
  return record("Sizes", field("a8", &Sizes::a8, kDefaulted), field("a16", &Sizes::a16, kDefaulted),
                field("a32", &Sizes::a32, kDefaulted), field("a64", &Sizes::a64, kDefaulted),
                field("s32", &Sizes::s32, kDefaulted), field("s64", &Sizes::s64, kDefaulted));
}

struct Wrap {
  std::vector<std::uint8_t> bytes;
  // The braces zero the four bytes; without them a default-initialised Wrap would hold
  // indeterminate salt.
  std::array<std::uint8_t, 4> salt{};
  std::map<std::string, std::uint32_t> counts;
  std::pair<std::uint32_t, std::string> pair;
  std::optional<std::string> note;
  std::vector<Value> nested;
};
inline RecordSpec kst_record(const Wrap*) {
  return record("Wrap", field("bytes", &Wrap::bytes, kDefaulted), field("salt", &Wrap::salt, kDefaulted),
                field("counts", &Wrap::counts, kDefaulted), field("pair", &Wrap::pair, kDefaulted),
                field("note", &Wrap::note), field("nested", &Wrap::nested, kDefaulted));
}

enum class ConflictBehavior { kSourceWins, kDestinationWins, kNewestWins, kKeepBoth, kAskUser };
// No enumerator is passed here, so position is the only link: kKeepBoth has value 3 and goes with
// the fourth name, "keep_both".
inline EnumSpec kst_enum(const ConflictBehavior*) {
  return enumeration("ConflictBehavior", "source_wins", "destination_wins", "newest_wins", "keep_both", "ask_user");
}
enum class AddressSource { kMdns, kManual };
inline EnumSpec kst_enum(const AddressSource*) { return enumeration("AddressSource", "mdns", "manual"); }
enum class DisplayEdge { kLeft, kRight, kTop, kBottom };
inline EnumSpec kst_enum(const DisplayEdge*) { return enumeration("DisplayEdge", "Left", "Right", "Top", "Bottom"); }

// Positional defaults in the middle, as the settings record has them.
struct Job {
  std::string id;
  // The default is not the first enumerator, so it differs from a zeroed value, which would be
  // kSourceWins.
  ConflictBehavior conflicts = ConflictBehavior::kKeepBoth;
  std::optional<AddressSource> source;
  std::uint32_t limit = 0;
};
// The two defaults of limit differ on purpose of comparison: Job{} holds 0, while the description
// gives or_default 50, so the value shows which one was applied.
inline RecordSpec kst_record(const Job*) {
  return record("Job", field("id", &Job::id), field("conflicts", &Job::conflicts, kDefaulted),
                field("source", &Job::source), field("limit", &Job::limit).or_default(50));
}

struct Strict {
  std::string a;
  std::string b;
};
inline RecordSpec kst_record(const Strict*) {
  return record("Strict", field("a", &Strict::a, kDefaulted), field("b", &Strict::b, kDefaulted)).refuse_unknown_keys();
}
struct Empty {};
// With no field declared, any key at all is an unknown one.
inline RecordSpec kst_record(const Empty*) { return record("Empty").refuse_unknown_keys(); }

struct ClipFrame {
  std::string name;
  std::uint64_t size = 0;
};
inline RecordSpec kst_record(const ClipFrame*) {
  return struct_variant("SyncFrame::Clip", field("name", &ClipFrame::name), field("size", &ClipFrame::size));
}
struct DoneFrame {};
struct SyncFrame {
  // A default-built SyncFrame holds the first alternative, a ClipFrame with an empty name and size
  // 0.
  std::variant<ClipFrame, DoneFrame> value;
};
// The names follow "t" in variant order: "clip" for index 0, "done" for index 1. Reordering the
// variant means reordering them.
inline UnionSpec kst_union(const SyncFrame*) {
  return tagged_union(&SyncFrame::value, "SyncFrame", "t", "clip", "done");
}

struct Healed {};
struct Failed {
  std::string notice;
};
inline RecordSpec kst_record(const Failed*) {
  return struct_variant("HealOutcome::Failed", field("notice", &Failed::notice));
}
struct HealOutcome {
  // Mixes three shapes of payload: an empty struct, a described record and a bare string, which
  // sits at index 2 as "other".
  std::variant<Healed, Failed, std::string> value;
};
inline UnionSpec kst_union(const HealOutcome*) {
  return external_union(&HealOutcome::value, "HealOutcome", "healed", "failed", "other");
}

struct Available {
  std::vector<std::string> devices;
};
inline RecordSpec kst_record(const Available*) { return record("Available", field("devices", &Available::devices)); }
struct Unavailable {
  std::string status;
};
inline RecordSpec kst_record(const Unavailable*) {
  return record("Unavailable", field("status", &Unavailable::status));
}
struct LookupResponse {
  // The alternatives share no key and their fields differ in type, a list under "devices" against
  // a text under "status", so an object's content can tell them apart without a tag.
  std::variant<Available, Unavailable> value;
};
inline UnionSpec kst_union(const LookupResponse*) {
  return untagged_union(&LookupResponse::value, "LookupResponse", "available", "unavailable");
}

// Keys left out when they hold their default or nothing.
struct ClipHeader {
  std::string id;
  std::uint32_t key_epoch = 0;
  bool sensitive = false;
  std::optional<std::string> webdav;
  std::optional<std::string> label;
};
// webdav and label have the same type, but only webdav carries kSkipIfNone, so one header with
// both empty exercises both treatments.
inline RecordSpec kst_record(const ClipHeader*) {
  return record("ClipHeader", field("id", &ClipHeader::id),
                field("key_epoch", &ClipHeader::key_epoch, kDefaulted | kSkipIfDefault),
                field("sensitive", &ClipHeader::sensitive, kDefaulted | kSkipIfDefault),
                field("webdav", &ClipHeader::webdav, kSkipIfNone), field("label", &ClipHeader::label));
}

// Lists of lists of integers, for nesting depth.
struct Deep {
  Value list;
};
inline RecordSpec kst_record(const Deep*) { return record("Deep", field("list", &Deep::list)); }

// Texts vetted as they are read: a name of lower-case letters.
inline bool is_lower_name(std::string_view s) {
  // The loop below would accept an empty text, so it is refused first.
  if (s.empty()) return false;
  // Tests bytes, not characters. A byte of a multi-byte UTF-8 letter is negative where char is
  // signed and above 'z' where it is not, so it fails either way. "desk" passes; "Desk" and "a1"
  // do not.
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}
struct Sighting {
  std::string host;
  std::vector<std::string> aliases;
  std::optional<std::string> via;
  std::string note;  // unchecked
  std::uint32_t port = 0;
  friend bool operator==(const Sighting&, const Sighting&) = default;
};
// The checker takes a single text, so for aliases and via it applies to the strings inside, not to
// the container. Each message is distinct and tells which field was refused.
inline RecordSpec kst_record(const Sighting*) {
  return record("Sighting", field("host", &Sighting::host).checked(&is_lower_name, "invalid host name"),
                field("aliases", &Sighting::aliases).checked(&is_lower_name, "invalid alias"),
                field("via", &Sighting::via).checked(&is_lower_name, "invalid via"), field("note", &Sighting::note),
                field("port", &Sighting::port));
}

// Machine words, a capped map (with maps inside it that are not capped), a path, and a list that
// every read leaves sorted.
struct Bounded {
  // std::size_t can be the same type as a fixed-width integer, so the type alone cannot mark a
  // machine word; the description adds that with machine_word().
  std::size_t limit = 0;
  std::optional<std::size_t> offset;
  OrderedMap<std::map<std::string, std::uint32_t>> recent;
  std::optional<std::filesystem::path> root;
  std::vector<std::uint32_t> sorted;
};
inline RecordSpec kst_record(const Bounded*) {
  return record("Bounded", field("limit", &Bounded::limit, kDefaulted).machine_word(),
                field("offset", &Bounded::offset).machine_word(),
                field("recent", &Bounded::recent, kDefaulted).at_most(2), field("root", &Bounded::root),
                field("sorted", &Bounded::sorted, kDefaulted))
      .then([](void* p) {
        // The cast holds only while this hook is given a Bounded, since void* carries no type.
        // Sorting keeps duplicates: 3, 1, 3 becomes 1, 3, 3.
        auto& v = static_cast<Bounded*>(p)->sorted;
        std::sort(v.begin(), v.end());
      });
}

// The message of a failed result (the error must be a decode error).
template <class T>
std::string err(const Result<T>& r) {
  // A success yields a fixed text, so a test expecting a message fails with a readable difference
  // and error() is not called on a good result.
  if (r.ok()) return "<ok>";
  return r.error().message();
}

}  // namespace kst::json::test
