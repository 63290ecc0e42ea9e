/*
 * Checks the in-memory membership rules: which snapshots parse, how admissions, removals and
 * merges change a journal, and what the digest covers. The tests call free functions on a
 * JournalState and look straight into its entries; no journal file takes part. An entry holds a
 * removal count per remover and at most one admission, which lists the counts it has seen. A
 * device is a member while its admission has seen every removal in the entry, and nearly all
 * expectations here follow from that comparison.
 */
#include "core/mesh/membership_model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/base/encoding.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace kst::mesh {
namespace {

const std::string kSelf = "5e1f0000";
const std::string kA = "0a000000", kB = "0b000000", kC = "0c000000";

DeviceKey key_of(std::uint8_t b) {
  DeviceKey k{};
  k.fill(b);
  return k;
}

JournalState journal() { return *membership_journal_new(kSelf); }

// An error of another kind comes back as text instead of a null dereference, so a mismatch shows
// what really arrived.
std::string reason_of(const Error& e) {
  const auto* m = as_membership_error(e);
  return m ? m->reason : "not a membership error: " + e.to_string();
}

// The envelope is valid, so a case built with it can fail only for what its entries say.
std::string entry_json(const std::string& body) { return R"({"v":1,"entries":[)" + body + "]}"; }

TEST(MembershipModel, SnapshotValidationChecksInOrder) {
  const std::string key32 = base64_encode(ByteView(key_of(7)));
  // 33 bytes encode to 44 characters, the same length as 32 bytes with padding. A check on text
  // length cannot tell the two apart, so this key has to be decoded before it is refused.
  const std::string key33 = base64_encode(as_bytes(std::string(33, 'k')));
  const std::string adm = R"("admission":{"issuer":"0c000000","name":"n"})";
  std::string many;
  // Ids 00000000 to 00000080 are valid and sorted, so the count of 129, one over the limit, is the
  // only thing wrong.
  for (int i = 0; i < 129; ++i)
    many += std::string(i ? "," : "") + R"({"id":")" + fmt::format("{:08x}", i) + R"(",)" + adm + "}";
  std::string removers17;
  // Removers 00000101 to 00000111, one more than the sixteen an entry may have.
  for (int i = 1; i <= 17; ++i) removers17 += std::string(i > 1 ? "," : "") + fmt::format(R"("{:08x}":1)", i + 0x100);
  // Each row pairs a text with the exact reason expected. Removal counts must lie between 1 and
  // 2^32, so 0 and 4294967297 sit just outside. An admission may not claim more than the entry
  // records: seen 2 against a removal count of 1 is refused, and so is seen 1 where the entry has
  // no removal.
  struct Case {
    std::string json, reason;
  } cases[] = {
      {"{", "not a membership snapshot"},
      {R"({"v":2,"entries":[]})", "unsupported snapshot version"},
      {entry_json(many), "too many entries"},
      {entry_json(R"({"id":"0A000000",)" + adm + "}"), "entry id is not a mesh device id"},
      {entry_json(R"({"id":"0a00000",)" + adm + "}"), "entry id is not a mesh device id"},
      {entry_json(R"({"id":"0a000000","device_pub":")" + std::string(65, 'A') + R"(",)" + adm + "}"),
       "device key too long"},
      {entry_json(R"({"id":"0a000000","device_pub":"abc",)" + adm + "}"), "device key is not base64"},
      {entry_json(R"({"id":"0a000000","device_pub":")" + key33 + R"(",)" + adm + "}"), "device key is not 32 bytes"},
      {entry_json(R"({"id":"0a000000","removals":{)" + removers17 + "}}"), "too many removers"},
      {entry_json(R"({"id":"0a000000","removals":{"0B000000":1}})"), "remover is not a mesh device id"},
      {entry_json(R"({"id":"0a000000","removals":{"0a000000":1}})"), "device listed as its own remover"},
      {entry_json(R"({"id":"0a000000","removals":{"0b000000":0}})"), "removal count out of range"},
      {entry_json(R"({"id":"0a000000","removals":{"0b000000":4294967297}})"), "removal count out of range"},
      {entry_json(R"({"id":"0a000000","admission":{"issuer":"x"}})"), "issuer is not a mesh device id"},
      {entry_json(R"({"id":"0a000000","admission":{"issuer":"0a000000"}})"), "device listed as its own issuer"},
      {entry_json(
           R"({"id":"0a000000","removals":{"0b000000":1},"admission":{"seen":{"0b000000":2},"issuer":"0c000000"}})"),
       "admission has seen removals the entry lacks"},
      {entry_json(R"({"id":"0a000000","admission":{"seen":{"0b000000":1},"issuer":"0c000000"}})"),
       "admission has seen removals the entry lacks"},
      {entry_json(R"({"id":"0a000000"})"), "entry with neither admission nor removal"},
      {entry_json(R"({"id":"0b000000",)" + adm + R"(},{"id":"0a000000",)" + adm + "}"),
       "entries not strictly sorted by id"},
      {entry_json(R"({"id":"0a000000",)" + adm + R"(},{"id":"0a000000",)" + adm + "}"),
       "entries not strictly sorted by id"},
  };
  for (const auto& c : cases) {
    auto r = membership_snapshot_parse(as_bytes(c.json));
    ASSERT_FALSE(r.ok()) << c.json.substr(0, 200);
    EXPECT_EQ(reason_of(r.error()), c.reason) << c.json.substr(0, 200);
    EXPECT_EQ(r.error().message(), "membership: malformed snapshot: " + c.reason);
  }

  // The accepted counterpart, at the upper edge: a count of 4294967296 is still in range. The
  // zero-width space in the name is dropped, which turns it into "ab". The first device is a
  // member because its admission has seen the full count; the second has a removal and no
  // admission.
  auto ok = membership_snapshot_parse(as_bytes(entry_json(
      R"({"id":"0a000000","device_pub":")" + key32 +
      R"(","removals":{"0b000000":4294967296},"admission":{"seen":{"0b000000":4294967296},"issuer":"0c000000","name":"a\u200bb"}},)"
      R"({"id":"0b000000","removals":{"0c000000":1}})")));
  ASSERT_TRUE(ok.ok()) << ok.error().to_string();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].device_key, key_of(7));
  EXPECT_EQ((*ok)[0].admission->name, "ab");
  EXPECT_TRUE(membership_is_current((*ok)[0]));
  EXPECT_FALSE(membership_is_current((*ok)[1]));
}

TEST(MembershipModel, SnapshotSizeLimit) {
  // Builds a text of exactly the requested size. The opening takes 27 bytes and the closing quote
  // and brace 2, so size 262145 needs 262116 fill characters. The extra field "pad" is not known
  // to the reader, which skips it.
  auto padded = [](std::size_t size) {
    std::string s = R"({"v":1,"entries":[],"pad":")";
    s += std::string(size - s.size() - 2, 'x') + "\"}";
    return s;
  };
  auto over = membership_snapshot_parse(as_bytes(padded(262'145)));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "membership: snapshot of 262145 bytes exceeds 262144");
  EXPECT_EQ(as_membership_error(over.error())->code, MembershipErrorCode::kSnapshotTooLarge);
  EXPECT_TRUE(membership_snapshot_parse(as_bytes(padded(262'144))).ok());
}

TEST(MembershipModel, AdmitRules) {
  auto j = journal();
  EXPECT_EQ(membership_admit(j, kSelf, "me", {}).error().message(),
            "membership: an entry may not be about this device itself");
  EXPECT_EQ(membership_admit(j, "0A000000", "x", {}).error().message(), "membership: not a mesh device id");

  auto first = membership_admit(j, kA, "laptop\u200b", key_of(1));
  ASSERT_TRUE(first.ok());
  // Read in order, the flags say that membership flipped, that the offered key conflicts with the
  // stored one, that the stored key was replaced, and that the journal changed at all.
  EXPECT_EQ(*first, (AdmitOutcome{true, false, false, true}));
  EXPECT_EQ(j.entries.at(kA).admission->name, "laptop");
  EXPECT_EQ(j.entries.at(kA).admission->issuer, kSelf);

  // The same device again with another key: the first key stays.
  auto conflict = membership_admit(j, kA, "laptop", key_of(2));
  EXPECT_EQ(*conflict, (AdmitOutcome{false, true, false, false}));
  EXPECT_EQ(j.entries.at(kA).device_key, key_of(1));
  // A name that sorts below the recorded one does not replace it; one above does.
  EXPECT_FALSE(membership_admit(j, kA, "aaa", {})->changed);
  EXPECT_EQ(j.entries.at(kA).admission->name, "laptop");
  // With the same issuer and seen counts, the greater name wins: "aaa" < "laptop" < "zz". Choosing
  // by value and not by arrival lets devices that hear the names in different orders agree.
  EXPECT_TRUE(membership_admit(j, kA, "zz", {})->changed);
  EXPECT_EQ(j.entries.at(kA).admission->name, "zz");

  // The same key that a plain admission could not bring in replaces the stored one here, because
  // pairing outranks an earlier key.
  auto paired = membership_add_paired(j, kA, "zz", key_of(2));
  EXPECT_EQ(*paired, (AdmitOutcome{false, false, true, true}));
  EXPECT_EQ(j.entries.at(kA).device_key, key_of(2));

  // Full journal: a new device is refused, a known one still works.
  auto full = journal();
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(membership_admit(full, fmt::format("{:08x}", i), "", {}).ok());
  EXPECT_EQ(membership_admit(full, "ffffffff", "", {}).error().message(), "membership: journal is full (128 devices)");
  // Removing an unknown device needs an entry of its own, so a full journal refuses that as well.
  EXPECT_EQ(membership_add_removal(full, "ffffffff").error().message(), "membership: journal is full (128 devices)");
  EXPECT_TRUE(membership_admit(full, "00000001", "renamed", {}).ok());
  EXPECT_EQ(membership_member_ids(full).size(), 128u);
}

TEST(MembershipModel, RemovalRules) {
  auto j = journal();
  ASSERT_TRUE(membership_admit(j, kA, "a", {}).ok());
  EXPECT_EQ(*membership_add_removal(j, kA), (AdmitOutcome{true, false, false, true}));
  EXPECT_EQ(j.entries.at(kA).removals.at(kSelf), 1u);
  // The device is already out, so the count stays at 1. Counting again would use up the counter
  // for nothing.
  EXPECT_EQ(*membership_add_removal(j, kA), AdmitOutcome{});  // not a member: nothing changes
  // The new admission records the removal count of 1 as seen, which makes the device a member
  // again. The next removal raises the count to 2, beyond what was seen, and puts it out once
  // more.
  ASSERT_TRUE(membership_admit(j, kA, "a", {}).ok());
  EXPECT_EQ(membership_member_ids(j), std::vector<std::string>{kA});
  ASSERT_TRUE(membership_add_removal(j, kA).ok());
  EXPECT_EQ(j.entries.at(kA).removals.at(kSelf), 2u);

  // An unknown device: the entry holds only the removal; a later admission sees it.
  ASSERT_TRUE(membership_add_removal(j, kB)->changed);
  EXPECT_FALSE(j.entries.at(kB).admission);
  EXPECT_TRUE(membership_admit(j, kB, "b", {})->membership_changed);

  // The counter stops at 2^32.
  j.entries.at(kB).removals[kSelf] = 4'294'967'295u;
  j.entries.at(kB).admission->seen = j.entries.at(kB).removals;
  ASSERT_TRUE(membership_add_removal(j, kB).ok());
  EXPECT_EQ(j.entries.at(kB).removals.at(kSelf), 4'294'967'296u);
  ASSERT_TRUE(membership_admit(j, kB, "b", {}).ok());
  EXPECT_EQ(membership_add_removal(j, kB).error().message(), "membership: removal counter exhausted");

  // Sixteen other removers leave no room for this one.
  MembershipEntry crowded{kC, {}, {}, MembershipAdmission{{}, kA, "c"}};
  for (int i = 0; i < 16; ++i) crowded.removals[fmt::format("{:08x}", 0x100 + i)] = 1;
  crowded.admission->seen = crowded.removals;
  j.entries[kC] = crowded;
  EXPECT_EQ(membership_add_removal(j, kC).error().message(), "membership: too many distinct removers for one device");
  EXPECT_EQ(j.entries.at(kC), crowded);
}

TEST(MembershipModel, MergeRules) {
  auto j = journal();
  ASSERT_TRUE(membership_admit(j, kA, "a", key_of(1)).ok());
  // Entries are taken only from a device that is currently a member. Neither this device's own id
  // nor an unknown one qualifies, even with nothing to merge.
  EXPECT_EQ(membership_merge(j, kSelf, {}).error().message(), "membership: sender is not a trusted member");
  EXPECT_EQ(membership_merge(j, kB, {}).error().message(), "membership: sender is not a trusted member");

  MembershipEntry c_local{kC, {}, {{kB, 3}}, MembershipAdmission{{{kB, 3}}, kSelf, "c"}};
  j.entries[kC] = c_local;
  // Merging keeps the higher count for each remover: kB goes from 3 to 5 and kA comes in with 1.
  // The stored admission has seen just 3 from kB and nothing from kA, so the device drops out and
  // is reported as removed.
  MembershipEntry c_in{kC, {}, {{kB, 5}, {kA, 1}}, std::nullopt};
  auto merged = membership_merge(j, kA, {c_in});
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(j.entries.at(kC).removals, (CounterMap{{kA, 1}, {kB, 5}}));
  EXPECT_EQ(merged->removed, std::vector<std::string>{kC});
  EXPECT_TRUE(merged->changed);

  // A union of 17 removers is skipped whole.
  MembershipEntry wide{kC, {}, {}, std::nullopt};
  for (int i = 0; i < 15; ++i) wide.removals[fmt::format("{:08x}", 0x100 + i)] = 1;
  const auto before = j.entries.at(kC);
  auto skipped = membership_merge(j, kA, {wide});
  EXPECT_EQ(skipped->skipped, 1u);
  EXPECT_FALSE(skipped->changed);
  EXPECT_EQ(j.entries.at(kC), before);

  // A conflicting key: removals merge, the stored key and admission stay.
  MembershipEntry a_in{kA, key_of(9), {{kB, 1}}, MembershipAdmission{{{kB, 1}}, kB, "zzz"}};
  auto conflict = membership_merge(j, kA, {a_in});
  EXPECT_EQ(conflict->key_conflicts, std::vector<std::string>{kA});
  EXPECT_EQ(j.entries.at(kA).device_key, key_of(1));
  EXPECT_EQ(j.entries.at(kA).removals, (CounterMap{{kB, 1}}));
  EXPECT_EQ(j.entries.at(kA).admission->name, "a");
}

// Journals converge: the same snapshots merged in any order give one journal.
TEST(MembershipModel, MergeIsOrderIndependent) {
  std::mt19937 rng(20261013);
  const std::vector<std::string> devices = {"0a000000", "0b000000", "0c000000", "0d000000", "0e000000", "0f000000"};
  const std::string sender = "01000000";  // a member none of the snapshots removes
  auto base = journal();
  ASSERT_TRUE(membership_admit(base, sender, "s", {}).ok());

  // Snapshots as several devices would hold them after their own admissions and removals.
  std::vector<std::vector<MembershipEntry>> snaps;
  // Eight snapshots from six devices: the seventh and eighth reuse the ids of the first two with
  // histories of their own, so one remover can show up with different counts.
  for (int s = 0; s < 8; ++s) {
    auto own = *membership_journal_new(devices[s % devices.size()]);
    for (int op = 0; op < 12; ++op) {
      const auto& id = devices[rng() % devices.size()];
      // A journal refuses entries about its own device, so that step is left out.
      if (id == own.self_id) continue;
      // Four possible names make equal and competing admissions likely, which is where the order
      // of merging could matter.
      const std::string name = "n" + std::to_string(rng() % 4);
      // The key byte comes from the device id, so snapshots may lack a key but never disagree on
      // one. A conflict keeps the key stored first, which would make the result depend on the
      // order.
      const auto key = (rng() % 2) ? std::optional<DeviceKey>(key_of(static_cast<std::uint8_t>(id[1]))) : std::nullopt;
      if (rng() % 3 == 0)
        ASSERT_TRUE(membership_add_removal(own, id).ok());
      else
        ASSERT_TRUE(membership_admit(own, id, name, key).ok());
    }
    snaps.push_back(membership_entries_clone(own));
  }
  std::vector<std::size_t> order(snaps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::optional<JournalState> first;
  for (int round = 0; round < 200; ++round) {
    std::shuffle(order.begin(), order.end(), rng);
    // Each round starts from a fresh copy of the base, which holds just the sender as a member.
    auto j = base;
    for (auto i : order) ASSERT_TRUE(membership_merge(j, sender, snaps[i]).ok());
    // Merging everything again changes nothing: the result is a fixed point.
    for (auto i : order) EXPECT_FALSE(membership_merge(j, sender, snaps[i])->changed);
    if (!first) {
      first = j;
      continue;
    }
    ASSERT_EQ(j, *first) << "round " << round;
    EXPECT_EQ(membership_digest(j), membership_digest(*first));
  }
  // Guards against an empty success: at least five of the seven possible entries must be there for
  // the comparison to mean something.
  EXPECT_GT(first->entries.size(), 4u);
}

TEST(MembershipModel, DigestIsB3sumKeyDerivationOfTheSnapshot) {
  const auto tool = test::find_program("b3sum");
  ASSERT_TRUE(tool) << "b3sum is not installed (scripts/packages.txt)";
  auto empty = journal();
  EXPECT_EQ(*membership_snapshot_of(empty), R"({"v":1,"entries":[]})");
  auto j = journal();
  ASSERT_TRUE(membership_admit(j, kA, "Laptop é", key_of(3)).ok());
  // Gives the snapshot an entry with a removal and no admission, next to one with a key and a
  // non-ASCII name.
  ASSERT_TRUE(membership_add_removal(j, kB).ok());
  test::TempDir dir;
  for (const auto* state : {&empty, &j}) {
    const auto bytes = *membership_snapshot_of(*state);
    test::write_file(dir / "snap", bytes);
    const auto ref = test::run_command(tool->string() + " --no-names --derive-key " +
                                       test::shell_quote(std::string(kMembershipDigestContext)) + " " +
                                       test::shell_quote((dir / "snap").string()));
    ASSERT_EQ(ref.exit_code, 0);
    // The tool ends its hex line with a newline, hence the one added here.
    EXPECT_EQ(hex_encode(ByteView(membership_digest(*state))) + "\n", ref.out) << bytes;
  }
  // self_id does not enter the digest.
  auto other = j;
  // Two devices that hold the same entries must get equal digests, whichever of them computes it.
  other.self_id = "99999999";
  EXPECT_EQ(membership_digest(other), membership_digest(j));
}

}  // namespace
}  // namespace kst::mesh
